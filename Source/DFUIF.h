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

    Each request is one control transfer to the DFU interface. Results are byte counts
    or negative libusb error codes, passed on unchanged; getStatus() returns the
    device's bStatus when a complete reply arrived.
*/
class DFUIF
{
public:
    virtual ~DFUIF() {}

    virtual int detach (unsigned short timeout) = 0;
    virtual int download (unsigned char* data, unsigned short length, unsigned short blockNum) = 0;
    virtual int upload (unsigned char* data, unsigned short length, unsigned short blockNum) = 0;
    virtual int getStatus() = 0;
    virtual int clearStatus() = 0;
    virtual int getState() = 0;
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
