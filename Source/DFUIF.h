#pragma once

//==============================================================================
namespace DFU
{
    /** USB DFU 1.1 class requests; each value is the request's bRequest code. */
    enum ClassRequest
    {
        DETACH = 0,
        DNLOAD = 1,
        UPLOAD = 2,
        GETSTATUS = 3,
        CLRSTATUS = 4,
        GETSTATE = 5,
        ABORT = 6
    };

    /** bState values of a DFU_GETSTATUS reply. */
    enum State
    {
        appIDLE = 0,
        appDETACH = 1,
        dfuIDLE = 2,
        dfuDNLOAD_SYNC = 3,
        dfuDNBUSY = 4,
        dfuDNLOAD_IDLE = 5,
        dfuMANIFEST_SYNC = 6,
        dfuMANIFEST = 7,
        dfuMANIFEST_WAIT_RESET = 8,
        dfuUPLOAD_IDLE = 9,
        dfuERROR = 10
    };

    /** bStatus values the program names. */
    enum Status
    {
        OK = 0x00,
        errUNKNOWN = 0x0E
    };
} // namespace DFU

//==============================================================================
/** The seven DFU 1.1 class requests, with the last status the device reported.

    Each request is one control transfer to the DFU interface. A failed transfer's libusb
    error code is passed through unchanged; among them LIBUSB_ERROR_PIPE if the device
    stalled the request, LIBUSB_ERROR_TIMEOUT if it did not answer in time, and
    LIBUSB_ERROR_NO_DEVICE if it has gone or no device is open.
*/
class DFUIF
{
public:
    virtual ~DFUIF() {}

    /** DFU_DETACH, asking the device to wait timeout ms for a reset.
        \returns 0 on success
        \returns a LIBUSB_ERROR code of the transfer, passed through */
    virtual int detach (unsigned short timeout) = 0;

    /** DFU_DNLOAD of length bytes as block blockNum; length 0 ends the download.
        \returns the number of bytes sent
        \returns a LIBUSB_ERROR code of the transfer, passed through */
    virtual int download (unsigned char* data, unsigned short length, unsigned short blockNum) = 0;

    /** DFU_UPLOAD of at most length bytes of block blockNum into data.
        \returns the number of bytes received
        \returns a LIBUSB_ERROR code of the transfer, passed through */
    virtual int upload (unsigned char* data, unsigned short length, unsigned short blockNum) = 0;

    /** DFU_GETSTATUS; a complete reply updates bStatus, bState and bwPollTimeout, anything
        else sets them as resetStatusCache() does.
        \returns the device's bStatus (DFU::OK is 0) when the six-byte reply arrived
        \returns a LIBUSB_ERROR code of the transfer, passed through
        \returns the byte count, 0 to 5, of a shorter reply */
    virtual int getStatus() = 0;

    /** DFU_CLRSTATUS, which takes the device from dfuERROR to dfuIDLE.
        \returns 0 on success
        \returns a LIBUSB_ERROR code of the transfer, passed through */
    virtual int clearStatus() = 0;

    /** DFU_GETSTATE; the cached status is left as it is.
        \returns the device's bState when its one-byte reply arrived
        \returns a LIBUSB_ERROR code of the transfer, passed through
        \returns 0 when the device answered with no byte */
    virtual int getState() = 0;

    /** DFU_ABORT, which takes the device from an idle transfer state back to dfuIDLE.
        \returns 0 on success
        \returns a LIBUSB_ERROR code of the transfer, passed through */
    virtual int abort() = 0;

protected:
    /** What a missing status reads as: an unknown error in dfuERROR, with a one-second wait. */
    void resetStatusCache() noexcept
    {
        bwPollTimeout = 1000;
        bStatus = DFU::errUNKNOWN;
        bState = DFU::dfuERROR;
    }

    int bwPollTimeout = 1000;    // ms the device asked the host to wait before the next DFU_GETSTATUS
    int bStatus = DFU::errUNKNOWN;
    int bState = DFU::dfuERROR;
};
