#pragma once

// What travels on the wire between a host and a DFU 1.1 device with ST's DfuSe extensions: the
// state and status codes, the class and standard requests, a setup packet and how a request is answered.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ZentrakSim
{

// DFU 1.1 section 6.1.2: bState values.
enum class DfuState : std::uint8_t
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

// DFU 1.1 section 6.1.2: bStatus values.
enum class DfuStatus : std::uint8_t
{
    OK = 0x00,
    errTARGET = 0x01,
    errFILE = 0x02,
    errWRITE = 0x03,
    errERASE = 0x04,
    errCHECK_ERASED = 0x05,
    errPROG = 0x06,
    errVERIFY = 0x07,
    errADDRESS = 0x08,
    errNOTDONE = 0x09,
    errFIRMWARE = 0x0A,
    errVENDOR = 0x0B,
    errUSBR = 0x0C,
    errPOR = 0x0D,
    errUNKNOWN = 0x0E,
    errSTALLEDPKT = 0x0F
};

// DFU 1.1 section 3: class request codes (bmRequestType 0x21 out / 0xA1 in, wIndex = interface).
enum class DfuRequest : std::uint8_t
{
    DETACH = 0,
    DNLOAD = 1,
    UPLOAD = 2,
    GETSTATUS = 3,
    CLRSTATUS = 4,
    GETSTATE = 5,
    ABORT = 6
};

// Names as in the documents: "dfuDNLOAD-IDLE", "errTARGET", ...
const char* toString (DfuState state);
const char* toString (DfuStatus status);

//==============================================================================
// bRequest codes of the standard requests (USB 2.0 table 9-4).
enum StandardRequest : std::uint8_t
{
    GET_STATUS = 0, CLEAR_FEATURE = 1, SET_FEATURE = 3, SET_ADDRESS = 5, GET_DESCRIPTOR = 6,
    GET_CONFIGURATION = 8, SET_CONFIGURATION = 9, GET_INTERFACE = 10, SET_INTERFACE = 11
};

//==============================================================================
struct SetupPacket
{
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint16_t wLength = 0;

    // From the 8 bytes at the start of a usbdevfs control URB buffer (little-endian fields).
    static SetupPacket fromBytes (const std::uint8_t* eightBytes);
};

enum class ControlOutcome
{
    Ack,      // answered: IN data in ControlReply::data (never longer than wLength), OUT accepted
    Stall,    // the endpoint stalls: the URB completes with -EPIPE (libusb: LIBUSB_ERROR_PIPE)
    Unplug,   // the device leaves the bus instead of answering: unplug it; the URB ends with -ESHUTDOWN
    NoAnswer  // never answered: hold the URB until the client discards it (libusb: LIBUSB_ERROR_TIMEOUT)
};

struct ControlReply
{
    ControlOutcome outcome = ControlOutcome::Ack;
    std::vector<std::uint8_t> data;   // IN data stage (empty for OUT requests)
    bool leaveBusAfter = false;       // Ack delivered, then the device disconnects (manifestation, read unprotect)
    std::uint32_t heldMs = 0;         // Ack delivered only after this long: the device NAKs until then
};

} // namespace ZentrakSim
