#pragma once

// The kinds of request a control transfer counts as: request counts, fault triggers and the
// transcript name them.

#include "DfuProtocol.h"

#include <bitset>
#include <optional>
#include <string>

namespace ZentrakSim
{

// What kind of request a control transfer is. A request belongs to several kinds at once
// (an erase command is Any, Dnload, Block, Command and Erase); counts and fault triggers use all of them.
enum class RequestKind
{
    Any,            // "request": every control transfer
    Detach,         // "detach"
    Dnload,         // "dnload": every DFU_DNLOAD (commands, data, zero-length)
    Upload,         // "upload"
    GetStatus,      // "getstatus"
    ClrStatus,      // "clrstatus"
    GetState,       // "getstate"
    Abort,          // "abort"
    Block,          // "block": a DNLOAD with data (command or data block)
    Command,        // "command": DNLOAD wBlockNum 0 with data
    SetAddress,     // "setaddress": command 0x21 + address
    Erase,          // "erase": command 0x41 + address (page erase)
    MassErase,      // "masserase": command 0x41 alone
    ReadUnprotect,  // "unprotect": command 0x92
    UnknownCommand, // "unknowncommand": any other command byte
    Data,           // "data": DNLOAD wBlockNum >= 2 with data
    Leave,          // "leave": zero-length DNLOAD
    Standard,       // "standard": any standard request (GET_DESCRIPTOR, SET_INTERFACE, ...)
    GetDescriptor,  // "getdescriptor"
    Other           // "other": neither a DFU class request for our interface nor a known standard request
};

constexpr std::size_t requestKindCount = static_cast<std::size_t> (RequestKind::Other) + 1;

const char* toString (RequestKind kind);                           // the name faults use, e.g. "erase"
std::optional<RequestKind> requestKindFromString (const std::string& name);

// Commands and data blocks: the DNLOADs with data, which a DfuSe device runs at the next GETSTATUS.
bool isBlockKind (RequestKind kind);

using KindSet = std::bitset<requestKindCount>;

// Every kind the request belongs to. isDfu: it is a DFU class request to the DFU interface
// (dfuInterface; none when the device has no DFU interface).
KindSet classifyRequest (const SetupPacket& setup, const std::vector<std::uint8_t>& outData,
                         std::optional<unsigned> dfuInterface, bool& isDfu);

} // namespace ZentrakSim
