/*
 * Turns DFU state and status codes into their printable names and unpacks the eight bytes of a USB
 * setup packet. Both name functions are plain switches that give "?" for a value outside the enum.
 * The fault parsers also use them in reverse: they run through the numbers and compare each name
 * with the written one, so changing a string here changes what a fault may be written as.
 */
#include "DfuProtocol.h"

namespace ZentrakSim
{

const char* toString (DfuState state)
{
    switch (state)
    {
        case DfuState::appIDLE:                return "appIDLE";
        case DfuState::appDETACH:              return "appDETACH";
        case DfuState::dfuIDLE:                return "dfuIDLE";
        case DfuState::dfuDNLOAD_SYNC:         return "dfuDNLOAD-SYNC";
        case DfuState::dfuDNBUSY:              return "dfuDNBUSY";
        case DfuState::dfuDNLOAD_IDLE:         return "dfuDNLOAD-IDLE";
        case DfuState::dfuMANIFEST_SYNC:       return "dfuMANIFEST-SYNC";
        case DfuState::dfuMANIFEST:            return "dfuMANIFEST";
        case DfuState::dfuMANIFEST_WAIT_RESET: return "dfuMANIFEST-WAIT-RESET";
        case DfuState::dfuUPLOAD_IDLE:         return "dfuUPLOAD-IDLE";
        case DfuState::dfuERROR:               return "dfuERROR";
    }
    return "?";
}

const char* toString (DfuStatus status)
{
    switch (status)
    {
        case DfuStatus::OK:              return "OK";
        case DfuStatus::errTARGET:       return "errTARGET";
        case DfuStatus::errFILE:         return "errFILE";
        case DfuStatus::errWRITE:        return "errWRITE";
        case DfuStatus::errERASE:        return "errERASE";
        case DfuStatus::errCHECK_ERASED: return "errCHECK_ERASED";
        case DfuStatus::errPROG:         return "errPROG";
        case DfuStatus::errVERIFY:       return "errVERIFY";
        case DfuStatus::errADDRESS:      return "errADDRESS";
        case DfuStatus::errNOTDONE:      return "errNOTDONE";
        case DfuStatus::errFIRMWARE:     return "errFIRMWARE";
        case DfuStatus::errVENDOR:       return "errVENDOR";
        case DfuStatus::errUSBR:         return "errUSBR";
        case DfuStatus::errPOR:          return "errPOR";
        case DfuStatus::errUNKNOWN:      return "errUNKNOWN";
        case DfuStatus::errSTALLEDPKT:   return "errSTALLEDPKT";
    }
    return "?";
}

// b must point to at least eight readable bytes. The 16-bit fields are put together byte by byte,
// low byte first, so the result does not depend on the host's byte order or on how b is aligned:
// 00 08 in b[6] and b[7] gives wLength 0x0800, 2048 bytes.
SetupPacket SetupPacket::fromBytes (const std::uint8_t* b)
{
    SetupPacket s;
    s.bmRequestType = b[0];
    s.bRequest = b[1];
    s.wValue = static_cast<std::uint16_t> (b[2] | (b[3] << 8));
    s.wIndex = static_cast<std::uint16_t> (b[4] | (b[5] << 8));
    s.wLength = static_cast<std::uint16_t> (b[6] | (b[7] << 8));
    return s;
}

} // namespace ZentrakSim
