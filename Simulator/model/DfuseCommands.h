#pragma once

// The DfuSe commands (AN3156) and data blocks: Set Address Pointer, page and mass erase, read
// unprotect, and writing a block at the address pointer. The state machine runs them at the
// GETSTATUS after their DNLOAD.

#include "DfuProtocol.h"
#include "MemoryMap.h"
#include "Profiles.h"
#include "RequestKinds.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ZentrakSim
{

// A DNLOAD with data: a command (wBlockNum 0; kind SetAddress, Erase, MassErase, ReadUnprotect or
// UnknownCommand) or a data block (wBlockNum >= 2; kind Data).
struct DfuseBlock
{
    RequestKind kind = RequestKind::Data;
    std::vector<std::uint8_t> data;
    std::uint16_t blockNum = 0;
};

// What a command or block ends in, and how long it takes.
struct DfuseOutcome
{
    DfuStatus status = DfuStatus::OK;
    std::uint32_t reportedMs = 0;   // the bwPollTimeout of its first dfuDNBUSY reply
    std::uint32_t actualMs = 0;
    bool leaveBus = false;
    std::string note;               // for the transcript, e.g. "erase page 0x08000800 (2048 bytes)"
};

// What the commands work on: the device's memories and its DfuSe state.
struct DfuseTarget
{
    const Profile& profile;
    MemoryMap& memory;
    unsigned alt;
    std::uint32_t& pointer;
    bool& readProtected;
};

// With apply false (a fault ends the block in dfuERROR) nothing changes: only the outcome is computed.
DfuseOutcome executeDfuse (const DfuseBlock& block, const DfuseTarget& target, bool apply);

// AN3156: block n >= 2 lies at the pointer + (n - 2) x wTransferSize. The ROM multiplies by its own
// transfer size, not by the length of the request: dfu-util -U asks for a short last block
// (e.g. 188 bytes as block 37) and gets the bytes that follow the previous full block.
std::uint64_t dfuseBlockAddress (std::uint32_t pointer, std::uint16_t blockNum, std::uint16_t transferSize);

} // namespace ZentrakSim
