// DFU 1.1 as the ROM implements it: which request is answered or stalled in which state, and the
// state it leaves behind. One row per (state, request).

#include "SimModelHost.h"
#include "TestCaseName.h"

#include <gtest/gtest.h>

using namespace ZentrakSim;
using namespace ZentrakSim::Testing;

namespace
{
    // DNLOAD appears twice because its length decides where it leads: from dfuIDLE a block goes to
    // dfuDNLOAD-SYNC, a zero-length one to dfuMANIFEST-SYNC.
    enum class Req { DETACH, DNLOAD_CMD, DNLOAD_ZERO, UPLOAD, GETSTATUS, CLRSTATUS, GETSTATE, ABORT };

    // Used in failure messages and in the generated test names, so two requests must not share a
    // text.
    const char* name (Req r)
    {
        switch (r)
        {
            case Req::DETACH:      return "DETACH";
            case Req::DNLOAD_CMD:  return "DNLOAD(set address)";
            case Req::DNLOAD_ZERO: return "DNLOAD(zero length)";
            case Req::UPLOAD:      return "UPLOAD(block 0)";
            case Req::GETSTATUS:   return "GETSTATUS";
            case Req::CLRSTATUS:   return "CLRSTATUS";
            case Req::GETSTATE:    return "GETSTATE";
            case Req::ABORT:       return "ABORT";
        }
        return "?";
    }

    // A fast zentrak device brought into `state`.
    std::unique_ptr<SimulatedZentrak> deviceIn (DfuState state)
    {
        auto p = *makeProfile ("zentrak");
        p.fast = true;
        Faults f;
        // Three states are reached by real requests from an earlier state; the others are set
        // directly as the start state. appDETACH needs a DETACH sent in appIDLE, and the two SYNC
        // states need a DNLOAD sent in dfuIDLE.
        switch (state)
        {
            case DfuState::appDETACH:        f.startState = DfuState::appIDLE; break;
            case DfuState::dfuDNLOAD_SYNC:
            case DfuState::dfuMANIFEST_SYNC: f.startState = DfuState::dfuIDLE; break;
            default:                         f.startState = state; break;
        }
        // On the heap because the device outlives this function, while the Host, which holds a
        // reference to it, is dropped at the end.
        auto z = std::make_unique<SimulatedZentrak> (p, f);
        Host h (*z);
        if (state == DfuState::appDETACH)        h.detach();
        // At most one of these three requests is sent. A block with a command in it leads to
        // dfuDNLOAD-SYNC; the empty one below leads to dfuMANIFEST-SYNC.
        if (state == DfuState::dfuDNLOAD_SYNC)   h.dnload (0, Host::command (0x21, 0x08000000));
        if (state == DfuState::dfuMANIFEST_SYNC) h.dnload (0, {});
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. The test goes on after a failure here, so read this message first when several
        // appear.
        EXPECT_EQ (z->state(), state) << "could not bring the device to " << toString (state);
        return z;
    }

    // Sends one request in a form that is valid in itself, so that a stall comes from the state
    // and not from a malformed packet. GETSTATUS asks for its 6 bytes and GETSTATE for its 1.
    ControlReply send (Host& h, Req r)
    {
        switch (r)
        {
            case Req::DETACH:      return h.out (DfuRequest::DETACH, 1000);
            // Command 0x21 followed by the address, low byte first: 21 00 00 00 08.
            case Req::DNLOAD_CMD:  return h.out (DfuRequest::DNLOAD, 0, Host::command (0x21, 0x08000000));
            case Req::DNLOAD_ZERO: return h.out (DfuRequest::DNLOAD, 0);
            case Req::UPLOAD:      return h.in (DfuRequest::UPLOAD, 0, 4);
            case Req::GETSTATUS:   return h.in (DfuRequest::GETSTATUS, 0, 6);
            case Req::CLRSTATUS:   return h.out (DfuRequest::CLRSTATUS, 0);
            case Req::GETSTATE:    return h.in (DfuRequest::GETSTATE, 0, 1);
            case Req::ABORT:       return h.out (DfuRequest::ABORT, 0);
        }
        return {};
    }

    // One expectation: the request sent in `state`, whether it is acknowledged, and the state the
    // device is in afterwards.
    struct Row
    {
        DfuState state;
        Req request;
        ControlOutcome outcome;
        DfuState after;
    };

    // Short names that keep two rows on a line of the table.
    constexpr auto A = ControlOutcome::Ack;
    constexpr auto S = ControlOutcome::Stall;

    using St = DfuState;

    // In these rows a stalled request leaves the state as it was, where DFU 1.1 would move to
    // dfuERROR. CLRSTATUS clears an error in dfuERROR, but where it is acknowledged in another
    // state it leads into dfuERROR. Not every pair has a row: appDETACH lacks the zero-length
    // DNLOAD, and dfuMANIFEST-SYNC lacks that and CLRSTATUS.
    const Row table[] = {
        // appIDLE: only DETACH, GETSTATUS and GETSTATE
        { St::appIDLE, Req::DETACH, A, St::appDETACH },      { St::appIDLE, Req::DNLOAD_CMD, S, St::appIDLE },
        { St::appIDLE, Req::DNLOAD_ZERO, S, St::appIDLE },   { St::appIDLE, Req::UPLOAD, S, St::appIDLE },
        { St::appIDLE, Req::GETSTATUS, A, St::appIDLE },     { St::appIDLE, Req::CLRSTATUS, S, St::appIDLE },
        { St::appIDLE, Req::GETSTATE, A, St::appIDLE },      { St::appIDLE, Req::ABORT, S, St::appIDLE },
        // appDETACH: waits for a reset
        { St::appDETACH, Req::DETACH, S, St::appDETACH },    { St::appDETACH, Req::DNLOAD_CMD, S, St::appDETACH },
        { St::appDETACH, Req::UPLOAD, S, St::appDETACH },    { St::appDETACH, Req::GETSTATUS, A, St::appDETACH },
        { St::appDETACH, Req::CLRSTATUS, S, St::appDETACH }, { St::appDETACH, Req::GETSTATE, A, St::appDETACH },
        { St::appDETACH, Req::ABORT, S, St::appDETACH },
        // dfuIDLE
        { St::dfuIDLE, Req::DETACH, A, St::dfuIDLE },             { St::dfuIDLE, Req::DNLOAD_CMD, A, St::dfuDNLOAD_SYNC },
        { St::dfuIDLE, Req::DNLOAD_ZERO, A, St::dfuMANIFEST_SYNC }, { St::dfuIDLE, Req::UPLOAD, A, St::dfuUPLOAD_IDLE },
        { St::dfuIDLE, Req::GETSTATUS, A, St::dfuIDLE },          { St::dfuIDLE, Req::CLRSTATUS, A, St::dfuERROR },
        { St::dfuIDLE, Req::GETSTATE, A, St::dfuIDLE },           { St::dfuIDLE, Req::ABORT, A, St::dfuIDLE },
        // dfuDNLOAD-SYNC: the block waits for its GETSTATUS
        { St::dfuDNLOAD_SYNC, Req::DETACH, S, St::dfuDNLOAD_SYNC },     { St::dfuDNLOAD_SYNC, Req::DNLOAD_CMD, S, St::dfuDNLOAD_SYNC },
        { St::dfuDNLOAD_SYNC, Req::DNLOAD_ZERO, S, St::dfuDNLOAD_SYNC }, { St::dfuDNLOAD_SYNC, Req::UPLOAD, S, St::dfuDNLOAD_SYNC },
        { St::dfuDNLOAD_SYNC, Req::GETSTATUS, A, St::dfuDNBUSY },       { St::dfuDNLOAD_SYNC, Req::CLRSTATUS, A, St::dfuERROR },
        { St::dfuDNLOAD_SYNC, Req::GETSTATE, A, St::dfuDNLOAD_SYNC },   { St::dfuDNLOAD_SYNC, Req::ABORT, A, St::dfuIDLE },
        // dfuDNBUSY (started in it: busy once more, then dfuDNLOAD-IDLE)
        { St::dfuDNBUSY, Req::DETACH, S, St::dfuDNBUSY },      { St::dfuDNBUSY, Req::DNLOAD_CMD, S, St::dfuDNBUSY },
        { St::dfuDNBUSY, Req::DNLOAD_ZERO, S, St::dfuDNBUSY }, { St::dfuDNBUSY, Req::UPLOAD, S, St::dfuDNBUSY },
        { St::dfuDNBUSY, Req::GETSTATUS, A, St::dfuDNBUSY },   { St::dfuDNBUSY, Req::CLRSTATUS, S, St::dfuDNBUSY },
        { St::dfuDNBUSY, Req::GETSTATE, A, St::dfuDNBUSY },    { St::dfuDNBUSY, Req::ABORT, S, St::dfuDNBUSY },
        // dfuDNLOAD-IDLE
        { St::dfuDNLOAD_IDLE, Req::DETACH, A, St::dfuDNLOAD_IDLE },       { St::dfuDNLOAD_IDLE, Req::DNLOAD_CMD, A, St::dfuDNLOAD_SYNC },
        { St::dfuDNLOAD_IDLE, Req::DNLOAD_ZERO, A, St::dfuMANIFEST_SYNC }, { St::dfuDNLOAD_IDLE, Req::UPLOAD, S, St::dfuDNLOAD_IDLE },
        { St::dfuDNLOAD_IDLE, Req::GETSTATUS, A, St::dfuDNLOAD_IDLE },    { St::dfuDNLOAD_IDLE, Req::CLRSTATUS, A, St::dfuERROR },
        { St::dfuDNLOAD_IDLE, Req::GETSTATE, A, St::dfuDNLOAD_IDLE },     { St::dfuDNLOAD_IDLE, Req::ABORT, A, St::dfuIDLE },
        // dfuMANIFEST-SYNC: the next GETSTATUS leaves
        { St::dfuMANIFEST_SYNC, Req::DETACH, S, St::dfuMANIFEST_SYNC },   { St::dfuMANIFEST_SYNC, Req::DNLOAD_CMD, S, St::dfuMANIFEST_SYNC },
        { St::dfuMANIFEST_SYNC, Req::UPLOAD, S, St::dfuMANIFEST_SYNC },   { St::dfuMANIFEST_SYNC, Req::GETSTATUS, A, St::dfuMANIFEST },
        { St::dfuMANIFEST_SYNC, Req::GETSTATE, A, St::dfuMANIFEST_SYNC }, { St::dfuMANIFEST_SYNC, Req::ABORT, A, St::dfuIDLE },
        // dfuUPLOAD-IDLE
        { St::dfuUPLOAD_IDLE, Req::DETACH, A, St::dfuUPLOAD_IDLE },      { St::dfuUPLOAD_IDLE, Req::DNLOAD_CMD, S, St::dfuUPLOAD_IDLE },
        { St::dfuUPLOAD_IDLE, Req::DNLOAD_ZERO, S, St::dfuUPLOAD_IDLE }, { St::dfuUPLOAD_IDLE, Req::UPLOAD, A, St::dfuUPLOAD_IDLE },
        { St::dfuUPLOAD_IDLE, Req::GETSTATUS, A, St::dfuUPLOAD_IDLE },   { St::dfuUPLOAD_IDLE, Req::CLRSTATUS, A, St::dfuERROR },
        { St::dfuUPLOAD_IDLE, Req::GETSTATE, A, St::dfuUPLOAD_IDLE },    { St::dfuUPLOAD_IDLE, Req::ABORT, A, St::dfuIDLE },
        // dfuERROR: only GETSTATUS, CLRSTATUS and GETSTATE are answered
        { St::dfuERROR, Req::DETACH, S, St::dfuERROR },      { St::dfuERROR, Req::DNLOAD_CMD, S, St::dfuERROR },
        { St::dfuERROR, Req::DNLOAD_ZERO, S, St::dfuERROR }, { St::dfuERROR, Req::UPLOAD, S, St::dfuERROR },
        { St::dfuERROR, Req::GETSTATUS, A, St::dfuERROR },   { St::dfuERROR, Req::CLRSTATUS, A, St::dfuIDLE },
        { St::dfuERROR, Req::GETSTATE, A, St::dfuERROR },    { St::dfuERROR, Req::ABORT, S, St::dfuERROR },
    };
}

class DfuStateTable : public ::testing::TestWithParam<Row> {};

// Each row gets a device of its own, so rows do not depend on each other or on their order. The
// transcript in the message also shows the requests deviceIn() sent to get there.
TEST_P (DfuStateTable, RequestInStateGivesOutcomeAndState)
{
    const auto& row = GetParam();
    auto z = deviceIn (row.state);
    Host h (*z);
    const auto reply = send (h, row.request);
    EXPECT_EQ (reply.outcome, row.outcome) << name (row.request) << " in " << toString (row.state) << "\n" << z->transcriptText();
    // Reads the state from the model and not with a GETSTATUS, which could itself move the device
    // on, as it does in dfuDNLOAD-SYNC.
    EXPECT_EQ (z->state(), row.after) << name (row.request) << " in " << toString (row.state) << ": expected " << toString (row.after)
                                      << ", got " << toString (z->state());
    if (row.request == Req::GETSTATE && reply.outcome == ControlOutcome::Ack)
    {
        // GETSTATE answers with a single byte, the state the device was already in.
        EXPECT_EQ (hexBytes (reply.data), hexBytes ({ static_cast<std::uint8_t> (row.state) }));
    }
    if (row.request == Req::GETSTATUS && reply.outcome == ControlOutcome::Ack)
    {
        // Byte 4 is bState, and it names the state the request leads to: in dfuDNLOAD-SYNC the
        // reply already says dfuDNBUSY. at() throws on a short reply, which fails the test instead
        // of reading past the end.
        EXPECT_EQ (reply.data.at (4), static_cast<std::uint8_t> (row.after));
    }
}

// State and request together make the name, so each pair may have one row: googletest refuses
// duplicate names. testCaseName() gets the raw text, such as "dfuIDLE_DNLOAD(set address)".
INSTANTIATE_TEST_SUITE_P (Rom, DfuStateTable, ::testing::ValuesIn (table), [] (const auto& info)
{
    return testCaseName (std::string (toString (info.param.state)) + "_" + name (info.param.request));
});

// A new device reports an error before anything was sent, so a host has to send CLRSTATUS before
// it can download. That one request clears both the state and the status.
TEST (DfuStateMachine, StartsInDfuErrorWithErrFirmware)
{
    SimulatedZentrak z;
    Host h (z);
    const auto st = h.getStatus();
    EXPECT_EQ (st.bState, DfuState::dfuERROR);
    EXPECT_EQ (st.bStatus, DfuStatus::errFIRMWARE);
    EXPECT_EQ (h.clrStatus(), ControlOutcome::Ack);
    EXPECT_EQ (h.getStatus().bState, DfuState::dfuIDLE);
    EXPECT_EQ (h.getStatus().bStatus, DfuStatus::OK);
}

// The bytes are bStatus 0A (errFIRMWARE), three bytes of bwPollTimeout with the low byte first,
// bState 0A (dfuERROR is 10) and iString 00.
TEST (DfuStateMachine, GetStatusReplyIsSixBytes)
{
    SimulatedZentrak z;
    Host h (z);
    EXPECT_EQ (hexBytes (h.in (DfuRequest::GETSTATUS, 0, 6).data), "0A 00 00 00 0A 00");
}

// DETACH alone leaves the device in appDETACH; the bus reset is what takes it into DFU mode. It
// arrives in dfuIDLE, without the error a device started in DFU mode reports.
TEST (DfuStateMachine, DetachThenResetEntersDfuIdleFromApplicationMode)
{
    Faults f;
    f.startState = DfuState::appIDLE;
    SimulatedZentrak z (*makeProfile ("zentrak"), f);
    Host h (z);
    EXPECT_EQ (h.getStatus().bState, DfuState::appIDLE);
    EXPECT_EQ (h.detach(), ControlOutcome::Ack);
    z.busReset();
    EXPECT_EQ (h.getStatus().bState, DfuState::dfuIDLE);
}

TEST (DfuStateMachine, RequestsForAnotherInterfaceOrWithTheWrongDirectionStall)
{
    SimulatedZentrak z;
    // Puts 1 in wIndex, while this device is on interface 0.
    Host other (z, 1);
    EXPECT_EQ (other.getStatus().outcome, ControlOutcome::Stall);
    // The packet fields are bmRequestType, bRequest, wValue, wIndex and wLength. 0x21 and 0xA1 are
    // both class requests to an interface and differ in the direction bit, 0x80.
    EXPECT_EQ (z.handleControl ({ 0x21, 3, 0, 0, 6 }).outcome, ControlOutcome::Stall);      // GETSTATUS as OUT
    EXPECT_EQ (z.handleControl ({ 0xA1, 1, 0, 0, 5 }).outcome, ControlOutcome::Stall);      // DNLOAD as IN
    EXPECT_EQ (z.handleControl ({ 0x21, 7, 0, 0, 0 }).outcome, ControlOutcome::Stall);      // no request 7
    // The stall through `other` and the three raw packets are all counted as Other, even the one
    // that was a GETSTATUS but for its interface. None of them moves the device out of its first
    // state.
    EXPECT_EQ (z.requestCount (RequestKind::Other), 4u);
    EXPECT_EQ (z.state(), DfuState::dfuERROR);
}
