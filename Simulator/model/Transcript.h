#pragma once

// The record of every control transfer a simulated ROM answered.

#include "DfuProtocol.h"

#include <chrono>
#include <string>
#include <vector>

namespace ZentrakSim
{

// One control transfer as the device saw it and answered it.
struct TranscriptEntry
{
    unsigned number = 0;                     // 1-based request number (RequestKind::Any count)
    std::chrono::microseconds time {};       // the clock when it arrived
    SetupPacket setup;
    std::vector<std::uint8_t> outData;
    ControlOutcome outcome = ControlOutcome::Ack;
    std::vector<std::uint8_t> inData;
    bool leaveBusAfter = false;
    DfuState stateAfter = DfuState::dfuIDLE;
    DfuStatus statusAfter = DfuStatus::OK;
    bool earlyPoll = false;
    std::string note;                        // e.g. "erase 0x08000800", "data 2048 bytes at 0x08000000"

    std::string toString() const;            // one line
};

} // namespace ZentrakSim
