// Busy time, bwPollTimeout and early polls, with a clock the test moves by hand.

#include "SimModelHost.h"
#include "TestCaseName.h"

#include <gtest/gtest.h>

using namespace ZentrakSim;
using namespace ZentrakSim::Testing;

namespace
{
    // A device at realistic timing, on a hand-moved clock and already in dfuIDLE. The member order
    // matters: z is built from clock, and h from z.
    struct Timed
    {
        explicit Timed (const std::string& profile = "zentrak", Faults f = {})
            : z (*makeProfile (profile), std::move (f), clock.function()), h (z)
        {
            // The device starts in dfuERROR, so this sends a GETSTATUS and a CLRSTATUS. The second
            // that follows separates them from the first request of the test.
            h.toIdle();
            clock.advanceMs (1000);
        }
        ManualClock clock;
        SimulatedZentrak z;
        Host h;
    };
}

// A poll exactly at 40 ms is on time: it finds the erase done and is not counted as early.
TEST (Timing, PageEraseReports40msAndIsDoneAfterIt)
{
    Timed t;
    ASSERT_EQ (t.h.dnload (0, Host::command (0x41, 0x08000000)), ControlOutcome::Ack);
    auto st = t.h.getStatus();
    EXPECT_EQ (st.bState, DfuState::dfuDNBUSY);
    EXPECT_EQ (st.bwPollTimeout, 40u);
    t.clock.advanceMs (40);
    st = t.h.getStatus();
    EXPECT_EQ (st.bState, DfuState::dfuDNLOAD_IDLE);
    EXPECT_EQ (st.bStatus, DfuStatus::OK);
    EXPECT_EQ (st.bwPollTimeout, 0u);
    EXPECT_EQ (t.z.earlyPolls(), 0u);
}

TEST (Timing, AnEarlyPollSeesDnbusyAgainWithTheRemainingTimeAndIsCounted)
{
    Timed t;
    ASSERT_EQ (t.h.dnload (0, Host::command (0x41, 0x08000000)), ControlOutcome::Ack);
    EXPECT_EQ (t.h.getStatus().bwPollTimeout, 40u);
    // 10 of the 40 ms have gone, so the reply gives the remaining 30 and not the full time again.
    t.clock.advanceMs (10);
    auto st = t.h.getStatus();
    EXPECT_EQ (st.bState, DfuState::dfuDNBUSY);
    EXPECT_EQ (st.bwPollTimeout, 30u);
    EXPECT_EQ (t.z.earlyPolls(), 1u);
    st = t.h.getStatus();   // at once again: early again
    EXPECT_EQ (st.bState, DfuState::dfuDNBUSY);
    EXPECT_EQ (t.z.earlyPolls(), 2u);
    t.clock.advanceMs (30);
    EXPECT_EQ (t.h.getStatus().bState, DfuState::dfuDNLOAD_IDLE);
    EXPECT_EQ (t.z.earlyPolls(), 2u);
    const auto transcript = t.z.transcript();
    // The last two entries are the second early poll and the final one, which came on time.
    EXPECT_TRUE (transcript[transcript.size() - 2].earlyPoll);
    EXPECT_FALSE (transcript.back().earlyPoll);
}

// The 53.76 ms are reported rounded up, so a host that waits as told finds the block written,
// while a poll at 53 ms still sees dfuDNBUSY.
TEST (Timing, ProgrammingTwoKilobytesTakes54ms)
{
    Timed t;
    ASSERT_EQ (t.h.dnload (2, std::vector<std::uint8_t> (2048, 0x5A)), ControlOutcome::Ack);
    EXPECT_EQ (t.h.getStatus().bwPollTimeout, 54u);   // 1024 halfwords x 52.5 us = 53.76 ms
    t.clock.advanceMs (53);
    EXPECT_EQ (t.h.getStatus().bState, DfuState::dfuDNBUSY);
    t.clock.advanceMs (1);
    EXPECT_EQ (t.h.getStatus().bState, DfuState::dfuDNLOAD_IDLE);
}

// Holds the whole DNLOAD payload, so that a page erase with its address and the mass erase, a lone
// 0x41, fit the same test.
struct EraseTimeCase
{
    const char* profile;
    std::vector<std::uint8_t> command;
    std::uint32_t reportedMs;
    std::uint32_t actualMs;
};

class EraseTimes : public ::testing::TestWithParam<EraseTimeCase> {};

TEST_P (EraseTimes, ReportedAndActual)
{
    const auto& c = GetParam();
    Timed t (c.profile);
    ASSERT_EQ (t.h.dnload (0, c.command), ControlOutcome::Ack);
    const auto first = t.h.getStatus();
    EXPECT_EQ (first.bState, DfuState::dfuDNBUSY);
    EXPECT_EQ (first.bwPollTimeout, c.reportedMs);

    t.clock.advanceMs (c.reportedMs);
    // For the f4 mass erase the first wait is 100 ms and the second poll reports the other 15900.
    // That poll is not early, because the host waited as long as it was told. g4 skips this: its
    // 22 ms are over well within the reported 40.
    if (c.actualMs > c.reportedMs)
    {
        const auto again = t.h.getStatus();   // on time, but the erase is not done
        EXPECT_EQ (again.bState, DfuState::dfuDNBUSY);
        EXPECT_EQ (again.bwPollTimeout, c.actualMs - c.reportedMs);
        EXPECT_EQ (t.z.earlyPolls(), 0u);
        t.clock.advanceMs (c.actualMs - c.reportedMs);
    }
    const auto done = t.h.getStatus();
    EXPECT_EQ (done.bState, DfuState::dfuDNLOAD_IDLE);
    EXPECT_EQ (done.bStatus, DfuStatus::OK);
    EXPECT_EQ (t.z.earlyPolls(), 0u);
}

// The names are built from profile and reported time, so two cases of one profile need different
// reported times.
INSTANTIATE_TEST_SUITE_P (DeviceFacts, EraseTimes, ::testing::Values (
    EraseTimeCase { "zentrak", Host::command (0x41, 0x08000000), 40, 40 },
    EraseTimeCase { "f072", Host::command (0x41, 0x08000000), 40, 40 },
    EraseTimeCase { "f4", Host::command (0x41, 0x08000000), 800, 800 },      // 16 KB sector
    EraseTimeCase { "f4", Host::command (0x41, 0x08010000), 2400, 2400 },    // 64 KB sector
    EraseTimeCase { "f4", Host::command (0x41, 0x08020000), 2600, 2600 },    // 128 KB sector
    EraseTimeCase { "f4", { 0x41 }, 100, 16000 },                           // mass erase: reports 100 ms
    EraseTimeCase { "h7", Host::command (0x41, 0x08020000), 1000, 1000 },
    EraseTimeCase { "g4", Host::command (0x41, 0x08000000), 40, 22 }),
    [] (const auto& info) { return testCaseName (std::string (info.param.profile) + " reports " + std::to_string (info.param.reportedMs) + " ms"); });

// Early is measured against the reported time, not the actual one: at 22 ms the erase is finished,
// yet the poll still counts.
TEST (Timing, PollingAtTheActualTimeBeforeTheReportedOneIsEarlyButDone)
{
    Timed t ("g4");
    ASSERT_EQ (t.h.dnload (0, Host::command (0x41, 0x08000000)), ControlOutcome::Ack);
    EXPECT_EQ (t.h.getStatus().bwPollTimeout, 40u);
    t.clock.advanceMs (22);
    EXPECT_EQ (t.h.getStatus().bState, DfuState::dfuDNLOAD_IDLE);
    EXPECT_EQ (t.z.earlyPolls(), 1u);
}

TEST (Timing, FastMakesEveryDelayZero)
{
    auto p = *makeProfile ("f4");
    p.fast = true;
    ManualClock clock;
    SimulatedZentrak z (p, {}, clock.function());
    Host h (z);
    h.toIdle();
    // A sector erase, a mass erase, a set address and a block of data. dfuDNBUSY is still seen
    // once for each, with a timeout of 0, and the clock never moves.
    for (const auto& cmd : { Host::command (0x41, 0x08020000), std::vector<std::uint8_t> { 0x41 }, Host::command (0x21, 0x08000000),
                             std::vector<std::uint8_t> (2048, 0) })
    {
        // Commands go out as block 0; the 2048 data bytes go as block 2, the first data block in
        // DfuSe.
        ASSERT_EQ (h.dnload (cmd.size() == 2048 ? 2 : 0, cmd), ControlOutcome::Ack);
        const auto busy = h.getStatus();
        EXPECT_EQ (busy.bState, DfuState::dfuDNBUSY);
        EXPECT_EQ (busy.bwPollTimeout, 0u);
        EXPECT_EQ (h.getStatus().bState, DfuState::dfuDNLOAD_IDLE);
    }
    EXPECT_EQ (z.earlyPolls(), 0u);
}

TEST (Timing, SetAddressReportsZero)
{
    Timed t;
    ASSERT_EQ (t.h.dnload (0, Host::command (0x21, 0x08000000)), ControlOutcome::Ack);
    EXPECT_EQ (t.h.getStatus().bwPollTimeout, 0u);
    EXPECT_EQ (t.h.getStatus().bState, DfuState::dfuDNLOAD_IDLE);
}

TEST (Timing, TheDefaultClockIsSteady)
{
    SimulatedZentrak z;   // real clock: a 40 ms erase is still busy right after it started
    Host h (z);
    h.toIdle();
    ASSERT_EQ (h.dnload (0, Host::command (0x41, 0x08000000)), ControlOutcome::Ack);
    EXPECT_EQ (h.getStatus().bwPollTimeout, 40u);
    // Relies on this second poll arriving within the 40 ms of real time, which is also why it
    // counts as early.
    EXPECT_EQ (h.getStatus().bState, DfuState::dfuDNBUSY);
    EXPECT_EQ (z.earlyPolls(), 1u);
}
