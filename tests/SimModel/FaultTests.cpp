// Every device-level fault, injected through its fault string (parseFault) as the runner does.

#include "SimModelHost.h"
#include "TestCaseName.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace ZentrakSim;
using namespace ZentrakSim::Testing;

namespace
{
    struct Faulty
    {
        // The interface number is asked of the device, so a fault that moves the DFU interface
        // moves the host along with it and the tests need not care.
        explicit Faulty (const std::string& faults, const std::string& profile = "zentrak")
            : z (fastProfile (profile), faultsFrom (faults)), h (z, z.dfuInterfaceNumber())
        {
        }

        // Static because it runs in the constructor's initialiser list, to make an argument for z
        // before any member exists.
        static Faults faultsFrom (const std::string& faults)
        {
            Faults f;
            std::string error;
            EXPECT_TRUE (parseFaults (faults, f, error)) << error;
            return f;
        }

        // Must stay declared before h: members are built in the order of declaration, and h is
        // built from z and from a call on it.
        SimulatedZentrak z;
        Host h;
    };

    // Returns the raw reply with its two header bytes, as the layout tests compare the claimed
    // length in byte 0 with the number of bytes that arrived.
    std::vector<std::uint8_t> stringDescriptor (Host& h, std::uint8_t index)
    {
        return h.getDescriptor (3, index, 255, 0x0409).data;
    }
}

//==============================================================================
TEST (Faults, UnplugAtTheNthRequestOverall)
{
    // Without a kind, requests of every sort count: GETSTATUS is 1, CLRSTATUS is 2 and the next
    // GETSTATUS is 3.
    Faulty f ("unplug@3");
    EXPECT_EQ (f.h.getStatus().outcome, ControlOutcome::Ack);
    EXPECT_EQ (f.h.clrStatus(), ControlOutcome::Ack);
    EXPECT_EQ (f.h.getStatus().outcome, ControlOutcome::Unplug);
    EXPECT_FALSE (f.z.onBus());
    EXPECT_EQ (f.h.getStatus().outcome, ControlOutcome::Unplug);   // gone for good
    // The request sent to the absent device was not counted, so the total stays at 3 and the one
    // after replug() is number 4.
    EXPECT_EQ (f.z.requestCount(), 3u);
    EXPECT_EQ (f.z.open(), ENODEV);
    f.z.replug();
    EXPECT_EQ (f.h.getStatus().outcome, ControlOutcome::Ack);      // request 4: the fault has fired
}

// The four good erases take the pages 0x08000000 to 0x08001800, and the fifth is aimed at
// 0x08002000. It is sent as a bare DNLOAD because the device goes at that request, before any
// GETSTATUS could follow.
TEST (Faults, UnplugAtTheFifthErase)
{
    Faulty f ("unplug@erase#5");
    f.h.toIdle();
    for (std::uint32_t page = 0; page < 4; ++page)
        ASSERT_EQ (f.h.erase (0x08000000 + page * 2048).bStatus, DfuStatus::OK);
    EXPECT_EQ (f.h.dnload (0, Host::command (0x41, 0x08002000)), ControlOutcome::Unplug);
    EXPECT_EQ (f.z.requestCount (RequestKind::Erase), 5u);
    EXPECT_FALSE (f.z.onBus());
}

TEST (Faults, UnplugAtTheThirdDataBlock)
{
    Faulty f ("unplug@data#3");
    f.h.toIdle();
    EXPECT_EQ (f.h.write (2, { 1 }).bStatus, DfuStatus::OK);
    EXPECT_EQ (f.h.write (3, { 2 }).bStatus, DfuStatus::OK);
    // Also a DNLOAD of block 0, but a command and not data, so the block after it is still the
    // third data block.
    EXPECT_EQ (f.h.setAddress (0x08000100).bStatus, DfuStatus::OK);
    EXPECT_EQ (f.h.dnload (2, { 3 }), ControlOutcome::Unplug);
    // Block 2 is written at the address pointer itself, so this is the place where the lost block
    // would have landed.
    EXPECT_TRUE (f.z.isErased (0x08000100, 1));
}

TEST (Faults, StallTheSecondGetStatus)
{
    Faulty f ("stall@getstatus#2");
    EXPECT_EQ (f.h.getStatus().outcome, ControlOutcome::Ack);
    EXPECT_EQ (f.h.getStatus().outcome, ControlOutcome::Stall);
    // The device starts in dfuERROR, so this is the state it already had before the stall.
    EXPECT_EQ (f.z.state(), DfuState::dfuERROR);   // no effect on the state
    EXPECT_EQ (f.h.getStatus().outcome, ControlOutcome::Ack);
}

TEST (Faults, StalledBlockHasNoEffect)
{
    Faulty f ("stall@erase#1");
    f.h.toIdle();
    EXPECT_EQ (f.h.dnload (0, Host::command (0x41, 0x08000000)), ControlOutcome::Stall);
    // An injected stall is unlike one from the state machine, which would end in dfuERROR: the
    // request is refused and nothing else happens. The erase that follows is the second one, so it
    // goes through.
    EXPECT_EQ (f.z.state(), DfuState::dfuIDLE);
    EXPECT_EQ (f.h.erase (0x08000000).bStatus, DfuStatus::OK);
}

TEST (Faults, NoAnswerAtTheFourthDnload)
{
    Faulty f ("noanswer@dnload#4");
    f.h.toIdle();
    // Each setAddress sends one DNLOAD. The GETSTATUS requests that go with it are not counted by
    // this trigger, so the next DNLOAD is the fourth.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ (f.h.setAddress (0x08000000).bStatus, DfuStatus::OK);
    EXPECT_EQ (f.h.dnload (0, Host::command (0x21, 0x08000800)), ControlOutcome::NoAnswer);
    // The unanswered command carried another address, 0x08000800, so an unchanged pointer shows
    // that it was not carried out.
    EXPECT_EQ (f.z.addressPointer(), 0x08000000u);
    EXPECT_EQ (f.z.state(), DfuState::dfuDNLOAD_IDLE);
}

TEST (Faults, ErrorEndsTheThirdDataBlock)
{
    Faulty f ("error:errPROG@data#3");
    f.h.toIdle();
    EXPECT_EQ (f.h.write (2, { 1 }).bStatus, DfuStatus::OK);
    EXPECT_EQ (f.h.write (3, { 2 }).bStatus, DfuStatus::OK);
    // The block itself is accepted. The error comes out with the second GETSTATUS, after the first
    // one has started the operation and reported dfuDNBUSY.
    ASSERT_EQ (f.h.dnload (4, { 3 }), ControlOutcome::Ack);
    EXPECT_EQ (f.h.getStatus().bState, DfuState::dfuDNBUSY);
    const auto st = f.h.getStatus();
    EXPECT_EQ (st.bState, DfuState::dfuERROR);
    EXPECT_EQ (st.bStatus, DfuStatus::errPROG);
    // Block n lands at the pointer plus (n - 2) * 2048, so block 3 is at 0x08000800 and the failed
    // block 4 would have been at 0x08001000.
    EXPECT_EQ (hexBytes (f.z.readMemory (0x08000800, 1)), "02");
    EXPECT_TRUE (f.z.isErased (0x08001000, 1));   // the failed block was not written
    EXPECT_EQ (f.h.dnload (5, { 4 }), ControlOutcome::Stall);   // in dfuERROR the next DNLOAD stalls
}

TEST (Faults, ErrorEndsTheSecondEraseCommand)
{
    Faulty f ("error:4@erase#2");
    f.h.toIdle();
    EXPECT_EQ (f.h.erase (0x08000000).bStatus, DfuStatus::OK);
    // Stands between the two erases to show that a set-address command does not move the erase
    // count. The 4 in the fault is errERASE by its number.
    EXPECT_EQ (f.h.setAddress (0x08000000).bStatus, DfuStatus::OK);
    EXPECT_EQ (f.h.erase (0x08000800).bStatus, DfuStatus::errERASE);
}

TEST (Faults, ShortStatusAtTheSecondGetStatus)
{
    Faulty f ("short-status:3@2");
    EXPECT_EQ (f.h.getStatus().length, 6u);
    const auto r = f.h.in (DfuRequest::GETSTATUS, 0, 6);
    EXPECT_EQ (r.outcome, ControlOutcome::Ack);
    // The first three of the six bytes: the status errFIRMWARE and the low two bytes of
    // bwPollTimeout. bState, at offset 4, is missing.
    EXPECT_EQ (hexBytes (r.data), "0A 00 00");
    EXPECT_EQ (f.h.getStatus().length, 6u);
}

TEST (Faults, ShortStatusAlways)
{
    Faulty f ("short-status:0");
    // No trigger is given, so every GETSTATUS is cut, here to nothing, and is still acknowledged.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (f.h.in (DfuRequest::GETSTATUS, 0, 6).data.size(), 0u);
    EXPECT_EQ (f.h.clrStatus(), ControlOutcome::Ack);   // the state machine still runs
    EXPECT_EQ (f.z.state(), DfuState::dfuIDLE);
}

TEST (Faults, BusyForNPolls)
{
    Faulty f ("busy:3");
    f.h.toIdle();
    ASSERT_EQ (f.h.dnload (0, Host::command (0x41, 0x08000000)), ControlOutcome::Ack);
    // Four and not three: the GETSTATUS that starts the erase reports dfuDNBUSY anyway, and the
    // fault adds three more. The fifth shows the end.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (f.h.getStatus().bState, DfuState::dfuDNBUSY) << "poll " << i + 1;
    EXPECT_EQ (f.h.getStatus().bState, DfuState::dfuDNLOAD_IDLE);
}

// An F745 ROM: the GETSTATUS that starts an erase is answered when the erase is done.
TEST (Faults, HoldTheReplyThatCarriesOutAnErase)
{
    Faulty f ("hold:1500");
    f.h.toIdle();
    ASSERT_EQ (f.h.setAddress (0x08000000).bStatus, DfuStatus::OK);   // not an erase: answered at once
    ASSERT_EQ (f.h.dnload (0, Host::command (0x41, 0x08000000)), ControlOutcome::Ack);
    // Read through in(), since the test needs the raw reply with its holding time. Byte 4 of it is
    // bState.
    const auto held = f.h.in (DfuRequest::GETSTATUS, 0, 6);
    EXPECT_EQ (held.outcome, ControlOutcome::Ack);
    EXPECT_EQ (held.heldMs, 1500u);
    EXPECT_EQ (held.data.at (4), static_cast<std::uint8_t> (DfuState::dfuDNBUSY));
    // The 1500 ms have not been waited out at this point, so the poll still finds the erase
    // running and is counted as an early one.
    EXPECT_EQ (f.h.getStatus().bState, DfuState::dfuDNBUSY) << "asked before the held reply arrived";
    EXPECT_EQ (f.z.earlyPolls(), 1u);
}

// A part whose erase asks for a longer wait than the host's own limits: the reply that starts it
// says so; the erase itself takes the part's time.
TEST (Faults, PollAsksForItsWaitOnTheFirstEraseOnly)
{
    Faulty f ("poll:30000@erase#1", "h7");
    f.h.toIdle();
    ASSERT_EQ (f.h.dnload (0, Host::command (0x41, 0x08000000)), ControlOutcome::Ack);
    EXPECT_EQ (f.h.getStatus().bwPollTimeout, 30000u);
    f.h.toIdle();
    // The next sector, 128 KB further on. It is the second erase, so the trigger has passed and
    // the profile's own wait of 0 is back.
    ASSERT_EQ (f.h.dnload (0, Host::command (0x41, 0x08020000)), ControlOutcome::Ack);
    EXPECT_EQ (f.h.getStatus().bwPollTimeout, 0u) << "the fast h7's own erase time";
}

// Fifty polls stand in for forever. ABORT is refused while the device is busy, so replug() is what
// ends it. The occurrence count goes on over a replug, so the erase after it is the second and
// finishes normally.
TEST (Faults, BusyForeverOnTheFirstEraseOnly)
{
    Faulty f ("busy:forever@erase#1");
    f.h.toIdle();
    ASSERT_EQ (f.h.dnload (0, Host::command (0x41, 0x08000000)), ControlOutcome::Ack);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ (f.h.getStatus().bState, DfuState::dfuDNBUSY);
    EXPECT_EQ (f.h.abort(), ControlOutcome::Stall);
    f.z.replug();
    f.h.toIdle();
    EXPECT_EQ (f.h.erase (0x08000000).bState, DfuState::dfuDNLOAD_IDLE);
}

TEST (Faults, ClrStatusFallsBackToErrorTwice)
{
    Faulty f ("clrstatus-error:2");
    for (int i = 0; i < 2; ++i)
    {
        // CLRSTATUS is acknowledged even when it does not help, so a host can learn of the failure
        // only by asking GETSTATUS. The third attempt reaches dfuIDLE.
        EXPECT_EQ (f.h.clrStatus(), ControlOutcome::Ack);
        const auto st = f.h.getStatus();
        EXPECT_EQ (st.bState, DfuState::dfuERROR);
        EXPECT_EQ (st.bStatus, DfuStatus::errFIRMWARE);
    }
    EXPECT_EQ (f.h.clrStatus(), ControlOutcome::Ack);
    EXPECT_EQ (f.h.getStatus().bState, DfuState::dfuIDLE);
}

TEST (Faults, ClrStatusFallsBackForever)
{
    Faulty f ("clrstatus-error:forever");
    // One more round than any host is likely to try would prove little, so twenty go by before the
    // state is read.
    for (int i = 0; i < 20; ++i)
        f.h.clrStatus();
    EXPECT_EQ (f.h.getStatus().bState, DfuState::dfuERROR);
}

TEST (Faults, LayoutStringTruncatedClaimsMoreThanItSends)
{
    Faulty f ("layout:truncated", "f4");
    const auto d = stringDescriptor (f.h, 4);
    ASSERT_GE (d.size(), 2u);
    EXPECT_EQ (d[1], 3);
    EXPECT_EQ (d.size(), 2u + 2 * 55);     // 112 bytes sent ...
    // 166 is 2 + 2 * 82, a string of 82 units, while 2 + 2 * 55 = 112 bytes arrive. A host that
    // trusts bLength would read past the end of the reply.
    EXPECT_EQ (d[0], 166);                 // ... 166 claimed, like the F42x ROM
    EXPECT_GT (d[0], d.size());            // libusb_get_string_descriptor_ascii: LIBUSB_ERROR_IO
    const auto product = stringDescriptor (f.h, 2);
    EXPECT_EQ (product[0], product.size());   // the other strings are intact
}

TEST (Faults, LayoutStringFollowedByGarbage)
{
    Faulty f ("layout:garbage");
    const auto d = stringDescriptor (f.h, 4);
    const std::string layout = "@Internal Flash  /0x08000000/128*002Kg";
    // The garbage is included in bLength, so unlike the truncated string this one is consistent in
    // itself and the lengths give nothing away.
    EXPECT_EQ (d[0], d.size());
    // Fatal, because the loop below reads the whole layout without checking the size again. Being
    // strictly greater, it also proves that something follows the layout.
    ASSERT_GT (d.size(), 2 + 2 * layout.size());
    std::string text;
    for (std::size_t i = 2; i < 2 + 2 * layout.size(); i += 2)
        text += static_cast<char> (d[i]);
    EXPECT_EQ (text, layout);
}

// One byte after the last whole UTF-16 unit, counted in bLength and sent: bLength is odd. Where the
// name's blanks fill the string to 126 units, the descriptor is the longest bLength allows.
TEST (Faults, LayoutStringEndsInAStrayByte)
{
    const std::string layout = "@Internal Flash  /0x08000000/128*002Kg";
    // For layout:odd the size is 2 + 2 * 38 + 1 = 79 bytes. For layout:longest, 126 - 38 + 2 = 90
    // blanks replace the two in the name: 15 + 90 + 21 = 126 units, and 2 + 252 + 1 = 255 bytes.
    const struct { const char* fault; std::string text; std::size_t bytes; } cases[] = {
        { "layout:odd", layout, 2 + 2 * layout.size() + 1 },
        { "layout:longest", "@Internal Flash" + std::string (126 - layout.size() + 2, ' ') + "/0x08000000/128*002Kg", 255 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        Faulty f (c.fault);
        const auto d = stringDescriptor (f.h, 4);
        ASSERT_EQ (d.size(), c.bytes);
        EXPECT_EQ (d[0], d.size());
        EXPECT_EQ (d[1], 3);
        EXPECT_EQ (d.back(), 'X');
        std::string text;
        // Stops before the stray byte, which has no partner. A high byte that is not 0 turns into
        // '?', so units shifted by one byte could not pass as the right text.
        for (std::size_t i = 2; i + 1 < d.size(); i += 2)
            text += d[i + 1] == 0 ? static_cast<char> (d[i]) : '?';
        EXPECT_EQ (text, c.text);
    }
}

TEST (Faults, NoDfuInterface)
{
    Faulty f ("no-dfu");
    const auto cfg = f.z.configurationDescriptor();
    // 9 for the configuration and 9 for each of the two alt settings, which are still there but
    // now carry class 0xFF and subclass 0.
    EXPECT_EQ (cfg.size(), 9u + 2 * 9u);   // no functional descriptor
    EXPECT_EQ (cfg[9 + 5], 0xFF);
    EXPECT_EQ (cfg[9 + 6], 0x00);
    EXPECT_EQ (f.h.getStatus().outcome, ControlOutcome::Stall);
    // With no DFU interface the same bytes on the bus are no DFU request, so they count as Other
    // and a trigger on getstatus would not see them.
    EXPECT_EQ (f.z.requestCount (RequestKind::GetStatus), 0u);
    EXPECT_EQ (f.z.requestCount (RequestKind::Other), 1u);
}

TEST (Faults, DfuInterfaceNumberedOne)
{
    Faulty f ("dfu-interface-1");
    EXPECT_EQ (f.z.dfuInterfaceNumber(), 1u);
    const auto cfg = f.z.configurationDescriptor();
    EXPECT_EQ (cfg[4], 2);                         // bNumInterfaces
    // Nine bytes each for the configuration, the added interface 0, the two alt settings of
    // interface 1 and the functional descriptor: 45 in all.
    EXPECT_EQ (cfg.size(), 9u + 9u + 2 * 9u + 9u);
    EXPECT_EQ (hexBytes ({ cfg.begin() + 9, cfg.begin() + 18 }), "09 04 00 00 00 FF 00 00 00");
    EXPECT_EQ (hexBytes ({ cfg.begin() + 18, cfg.begin() + 27 }), "09 04 01 00 00 FE 01 02 04");
    EXPECT_EQ (f.h.getStatus().outcome, ControlOutcome::Ack);   // f.h speaks to interface 1
    Host zero (f.z, 0);
    EXPECT_EQ (zero.getStatus().outcome, ControlOutcome::Stall);
    EXPECT_EQ (f.z.claimInterface (0), 0);
    EXPECT_EQ (f.z.claimInterface (1), 0);
    EXPECT_EQ (f.z.claimInterface (2), ENOENT);
    // The arguments are the interface and then the alt setting. Interface 0 exists but has alt
    // setting 0 alone, hence EINVAL, where the missing interface 2 gave ENOENT.
    EXPECT_EQ (f.z.setInterface (0, 1), EINVAL);
    EXPECT_EQ (f.z.setInterface (1, 1), 0);
    EXPECT_EQ (f.z.currentAltSetting(), 1u);
}

TEST (Faults, RuntimeProtocol)
{
    Faulty f ("protocol-1");
    const auto cfg = f.z.configurationDescriptor();
    // Offset 7 of an interface descriptor is bInterfaceProtocol: 1 means run-time and 2 means DFU
    // mode. The alt settings start at 9 and 18, and both have to change.
    EXPECT_EQ (cfg[9 + 7], 0x01);
    EXPECT_EQ (cfg[18 + 7], 0x01);
}

struct StartCase
{
    const char* fault;
    DfuState state;
    // OK for each start state but dfuERROR, which comes with errFIRMWARE, the same pair that a
    // device without faults starts with.
    DfuStatus status;
};

class FaultStartState : public ::testing::TestWithParam<StartCase> {};

// Asks with the very first request, because the first GETSTATUS may already move the state on, as
// the next test shows for dfuDNBUSY.
TEST_P (FaultStartState, IsWhatTheFirstGetStatusReports)
{
    Faulty f (GetParam().fault);
    const auto st = f.h.getStatus();
    EXPECT_EQ (st.bState, GetParam().state);
    EXPECT_EQ (st.bStatus, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P (Faults, FaultStartState, ::testing::Values (
    StartCase { "start:appIDLE", DfuState::appIDLE, DfuStatus::OK },
    StartCase { "start:dfuIDLE", DfuState::dfuIDLE, DfuStatus::OK },
    StartCase { "start:dfuDNLOAD-IDLE", DfuState::dfuDNLOAD_IDLE, DfuStatus::OK },
    StartCase { "start:dfuUPLOAD-IDLE", DfuState::dfuUPLOAD_IDLE, DfuStatus::OK },
    StartCase { "start:dfuDNBUSY", DfuState::dfuDNBUSY, DfuStatus::OK },
    StartCase { "start:dfuERROR", DfuState::dfuERROR, DfuStatus::errFIRMWARE }),
    [] (const auto& info) { return testCaseName (info.param.fault); });

// Nothing was downloaded, so the busy state has no operation behind it: it is reported once and
// then ends like a finished block.
TEST (Faults, StartInDnbusyThenDnloadIdle)
{
    Faulty f ("start:dfuDNBUSY");
    EXPECT_EQ (f.h.getStatus().bState, DfuState::dfuDNBUSY);
    EXPECT_EQ (f.h.getStatus().bState, DfuState::dfuDNLOAD_IDLE);
}

TEST (Faults, OpenClaimAndAltSettingRefused)
{
    // Each of the three faults acts at its own call and returns its errno from there, while the
    // calls before it still give 0.
    Faulty open ("open:EACCES");
    EXPECT_EQ (open.z.open(), EACCES);
    Faulty claim ("claim:EBUSY");
    EXPECT_EQ (claim.z.open(), 0);
    EXPECT_EQ (claim.z.claimInterface (0), EBUSY);
    Faulty alt ("altsetting:EINVAL");
    EXPECT_EQ (alt.z.claimInterface (0), 0);
    EXPECT_EQ (alt.z.setInterface (0, 0), EINVAL);
    // The counterpart without faults: the same calls succeed, and the refusals left are the
    // device's own, for alt setting 2 and interface 1, which it does not have.
    Faulty none ("");
    EXPECT_EQ (none.z.open(), 0);
    EXPECT_EQ (none.z.claimInterface (0), 0);
    EXPECT_EQ (none.z.setInterface (0, 0), 0);
    EXPECT_EQ (none.z.setInterface (0, 2), EINVAL);
    EXPECT_EQ (none.z.claimInterface (1), ENOENT);
    EXPECT_EQ (none.z.releaseInterface (0), 0);
}

TEST (Faults, SeveralAtOnce)
{
    // Starting in dfuIDLE saves the usual toIdle(), so the GETSTATUS count at the end comes from
    // the two erases alone. busy:1@erase has no number and so slows both of them.
    Faulty f ("start:dfuIDLE, busy:1@erase, error:errERASE@erase#2");
    auto st = f.h.erase (0x08000000);
    EXPECT_EQ (st.bStatus, DfuStatus::OK);
    st = f.h.erase (0x08000800);
    EXPECT_EQ (st.bStatus, DfuStatus::errERASE);
    EXPECT_EQ (f.z.requestCount (RequestKind::GetStatus), 6u);   // busy, busy (fault), done; twice
}

//==============================================================================
TEST (Counts, EveryRequestIsCountedByEachOfItsKinds)
{
    Faulty f ("");
    f.h.toIdle();                                  // GETSTATUS, CLRSTATUS
    f.h.erase (0x08000000);                        // DNLOAD, GETSTATUS x2
    f.h.execute ({ 0x41 });                        // mass erase
    f.h.setAddress (0x08000000);
    f.h.write (2, { 1, 2 });
    f.h.execute ({ 0x77 });                        // unknown: ends in dfuERROR
    f.h.clrStatus();
    f.h.upload (0, 4);
    f.h.abort();
    f.h.dnload (0, {});                            // leave
    f.h.getDescriptor (1, 0, 18);

    // One request can count under several kinds: the page erase is Any, Dnload, Block, Command and
    // Erase. The five blocks are the four commands and one data block, and the empty DNLOAD that
    // leaves DFU mode makes six. GETSTATUS comes to 11, one in toIdle() and two for each of the
    // five blocks. The requests above add up as 2 + 5 * 3 + 5 = 22.
    const std::pair<RequestKind, unsigned> expected[] = {
        { RequestKind::Any, 22 }, { RequestKind::GetStatus, 11 }, { RequestKind::ClrStatus, 2 },
        { RequestKind::Dnload, 6 }, { RequestKind::Block, 5 }, { RequestKind::Command, 4 },
        { RequestKind::Erase, 1 }, { RequestKind::MassErase, 1 }, { RequestKind::SetAddress, 1 },
        { RequestKind::UnknownCommand, 1 }, { RequestKind::Data, 1 }, { RequestKind::Leave, 1 },
        { RequestKind::Upload, 1 }, { RequestKind::Abort, 1 }, { RequestKind::Standard, 1 },
        { RequestKind::GetDescriptor, 1 }, { RequestKind::GetState, 0 }, { RequestKind::Detach, 0 },
    };
    // The transcript goes into the message, because a wrong count alone would not tell which
    // request was counted wrongly.
    for (const auto& [kind, count] : expected)
        EXPECT_EQ (f.z.requestCount (kind), count) << toString (kind) << "\n" << f.z.transcriptText();
}

TEST (Transcript, RecordsEveryRequestWithItsOutcome)
{
    Faulty f ("stall@getstate#1");
    f.h.getStatus();
    f.h.getState();
    f.h.clrStatus();
    const auto t = f.z.transcript();
    ASSERT_EQ (t.size(), 3u);
    EXPECT_EQ (t[0].number, 1u);
    // The six bytes are bStatus 0A (errFIRMWARE), three bytes of bwPollTimeout, bState 0A
    // (dfuERROR) and iString.
    EXPECT_EQ (hexBytes (t[0].inData), "0A 00 00 00 0A 00");
    EXPECT_EQ (t[1].outcome, ControlOutcome::Stall);
    EXPECT_EQ (t[2].stateAfter, DfuState::dfuIDLE);
    // After the time come the setup fields in hex: bmRequestType, bRequest, wValue, wIndex and
    // wLength. The time is taken from the entry itself, so the test does not depend on how the
    // model's clock runs.
    EXPECT_EQ (t[0].toString(), "#1 t=" + std::to_string (t[0].time.count()) + "us A1 03 0000 0000 0006 -> ack in[0A 00 00 00 0A 00] | dfuERROR/errFIRMWARE");
    // Matches only the tail of the stalled request's line, which leaves out its number and time.
    // The fault is named there, so an injected stall can be told from one of the device's own.
    EXPECT_NE (f.z.transcriptText().find ("-> STALL | dfuERROR/errFIRMWARE | fault: stalled"), std::string::npos) << f.z.transcriptText();
}
