#pragma once

// A tiny in-process "host" for the model tests: one function per DFU 1.1 class request, shaped like
// dfu-util's dfu.c, plus a clock the test moves by hand.

#include "HexText.h"
#include "SimulatedZentrak.h"

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ZentrakSim::Testing
{

// A named profile with every delay and poll timeout 0.
inline Profile fastProfile (const std::string& name)
{
    auto p = *makeProfile (name);
    p.fast = true;
    return p;
}

// A clock the test advances; shared by pointer so the model's copy sees every change.
struct ManualClock
{
    std::shared_ptr<std::chrono::microseconds> now = std::make_shared<std::chrono::microseconds> (1000000);

    SimulatedZentrak::Clock function() const
    {
        auto n = now;
        return [n] { return *n; };
    }

    void advanceMs (long ms) { *now += std::chrono::milliseconds (ms); }
};

struct Status
{
    ControlOutcome outcome = ControlOutcome::Ack;
    std::size_t length = 0;
    DfuStatus bStatus = DfuStatus::OK;
    std::uint32_t bwPollTimeout = 0;
    DfuState bState = DfuState::dfuIDLE;
};

class Host
{
public:
    explicit Host (SimulatedZentrak& d, unsigned interfaceNumber = 0) : device (d), wIndex (static_cast<std::uint16_t> (interfaceNumber)) {}

    ControlReply out (DfuRequest r, std::uint16_t wValue, const std::vector<std::uint8_t>& data = {})
    {
        SetupPacket s { 0x21, static_cast<std::uint8_t> (r), wValue, wIndex, static_cast<std::uint16_t> (data.size()) };
        return device.handleControl (s, data);
    }

    ControlReply in (DfuRequest r, std::uint16_t wValue, std::uint16_t wLength)
    {
        SetupPacket s { 0xA1, static_cast<std::uint8_t> (r), wValue, wIndex, wLength };
        return device.handleControl (s);
    }

    Status getStatus()
    {
        const auto r = in (DfuRequest::GETSTATUS, 0, 6);
        Status st;
        st.outcome = r.outcome;
        st.length = r.data.size();
        if (r.data.size() == 6)
        {
            st.bStatus = static_cast<DfuStatus> (r.data[0]);
            st.bwPollTimeout = r.data[1] | (r.data[2] << 8) | (r.data[3] << 16);
            st.bState = static_cast<DfuState> (r.data[4]);
        }
        return st;
    }

    ControlOutcome dnload (std::uint16_t block, const std::vector<std::uint8_t>& data) { return out (DfuRequest::DNLOAD, block, data).outcome; }
    ControlOutcome clrStatus() { return out (DfuRequest::CLRSTATUS, 0).outcome; }
    ControlOutcome abort() { return out (DfuRequest::ABORT, 0).outcome; }
    ControlOutcome detach() { return out (DfuRequest::DETACH, 1000).outcome; }

    int getState()
    {
        const auto r = in (DfuRequest::GETSTATE, 0, 1);
        return r.outcome == ControlOutcome::Ack && r.data.size() == 1 ? r.data[0] : -1;
    }

    static std::vector<std::uint8_t> command (std::uint8_t code, std::uint32_t address)
    {
        return { code, static_cast<std::uint8_t> (address), static_cast<std::uint8_t> (address >> 8),
                 static_cast<std::uint8_t> (address >> 16), static_cast<std::uint8_t> (address >> 24) };
    }

    // dfu-util's command sequence: DNLOAD block 0, GETSTATUS must be dfuDNBUSY, then poll until it is not.
    Status execute (const std::vector<std::uint8_t>& cmd, std::uint16_t block = 0, unsigned maxPolls = 100)
    {
        Status st;
        st.outcome = dnload (block, cmd);
        if (st.outcome != ControlOutcome::Ack)
        {
            // No status came back: make it look like a failure to every assertion on it.
            st.bStatus = DfuStatus::errSTALLEDPKT;
            st.bState = DfuState::dfuERROR;
            return st;
        }
        for (unsigned i = 0; i < maxPolls; ++i)
        {
            st = getStatus();
            if (st.outcome != ControlOutcome::Ack || st.bState != DfuState::dfuDNBUSY)
                return st;
        }
        return st;
    }

    Status setAddress (std::uint32_t a) { return execute (command (0x21, a)); }
    Status erase (std::uint32_t a) { return execute (command (0x41, a)); }
    Status write (std::uint16_t block, const std::vector<std::uint8_t>& data) { return execute (data, block); }

    // Brings the device to dfuIDLE the way dfu-util does.
    void toIdle()
    {
        const auto st = getStatus();
        if (st.bState == DfuState::dfuERROR)
            clrStatus();
        else if (st.bState == DfuState::dfuDNLOAD_IDLE || st.bState == DfuState::dfuUPLOAD_IDLE)
            abort();
    }

    ControlReply upload (std::uint16_t block, std::uint16_t length) { return in (DfuRequest::UPLOAD, block, length); }

    ControlReply getDescriptor (std::uint8_t type, std::uint8_t index, std::uint16_t length, std::uint16_t langId = 0)
    {
        SetupPacket s { 0x80, 6, static_cast<std::uint16_t> ((type << 8) | index), langId, length };
        return device.handleControl (s);
    }

    SimulatedZentrak& device;
    std::uint16_t wIndex;
};

} // namespace ZentrakSim::Testing
