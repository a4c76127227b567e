// ST's DfuSe commands, data blocks and uploads (AN3156): addressing, errors, flash semantics per profile.

#include "SimModelHost.h"
#include "TestCaseName.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace ZentrakSim;
using namespace ZentrakSim::Testing;

namespace
{
    // The starting point of the DfuSe tests: a device of the given profile and faults, with a host
    // that has already brought it to dfuIDLE. Faults have to be passed in here, as the device is
    // built from them.
    struct Idle
    {
        explicit Idle (const std::string& profile = "zentrak", Faults f = {})
            : z (fastProfile (profile), std::move (f)), h (z)
        {
            h.toIdle();
        }
        // Must stay declared before h: members are initialised in order of declaration, and h is
        // built on z.
        SimulatedZentrak z;
        Host h;
    };

    // Bytes count up from start and wrap after 0xFF, so blocks longer than 256 bytes repeat. A
    // block read from a wrong address shows up unless it is off by a multiple of 256.
    std::vector<std::uint8_t> pattern (std::size_t n, std::uint8_t start = 0)
    {
        std::vector<std::uint8_t> v (n);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = static_cast<std::uint8_t> (start + i);
        return v;
    }
}

TEST (DfuseCommands, CommandsRunAtTheFollowingGetStatusBusyFirst)
{
    Idle d;
    // Block 0 carries a command, not data; 0x21 with an address sets the address pointer. The Ack
    // only means that the bytes were received: the command has not run, so a bad address could not
    // show up here.
    ASSERT_EQ (d.h.dnload (0, Host::command (0x21, 0x08000800)), ControlOutcome::Ack);
    EXPECT_EQ (d.z.addressPointer(), 0x08000000u);   // not yet
    EXPECT_EQ (d.z.state(), DfuState::dfuDNLOAD_SYNC);
    // The first GETSTATUS runs the command and reports dfuDNBUSY, with the pointer already moved.
    // A second one is needed to leave the busy state and learn the final result.
    const auto busy = d.h.getStatus();
    EXPECT_EQ (busy.bState, DfuState::dfuDNBUSY);
    EXPECT_EQ (busy.bStatus, DfuStatus::OK);
    EXPECT_EQ (d.z.addressPointer(), 0x08000800u);
    const auto done = d.h.getStatus();
    EXPECT_EQ (done.bState, DfuState::dfuDNLOAD_IDLE);
    EXPECT_EQ (done.bStatus, DfuStatus::OK);
}

struct CommandCase
{
    const char* what;
    const char* profile;
    unsigned alt;
    std::vector<std::uint8_t> command;
    // The status once the command has finished. OK goes with dfuDNLOAD_IDLE, any other value with
    // dfuERROR.
    DfuStatus status;
};

class DfuseCommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P (DfuseCommandTable, EndsWithStatus)
{
    const auto& c = GetParam();
    Idle d (c.profile);
    // The alt setting has to be chosen before the command, because it decides which memory may be
    // addressed: 0x1FFFF800 is refused on alt 0 and accepted on alt 1.
    ASSERT_EQ (d.z.setInterface (0, c.alt), 0);
    const auto st = d.h.execute (c.command);
    EXPECT_EQ (st.bStatus, c.status) << c.what << ": got " << toString (st.bStatus) << "\n" << d.z.transcriptText();
    EXPECT_EQ (st.bState, c.status == DfuStatus::OK ? DfuState::dfuDNLOAD_IDLE : DfuState::dfuERROR) << c.what;
}

// The flash of the zentrak profile is 128 pages of 2 KB, 0x40000 bytes, so 0x0803FFFF is its last
// byte and 0x08040000 the first one outside. Length matters as well: 0x41 alone is a mass erase
// and 0x41 with four address bytes erases one page, while three bytes are neither. 0x92 takes no
// argument at all. Malformed commands end in errSTALLEDPKT, well-formed ones with a bad address in
// errTARGET.
INSTANTIATE_TEST_SUITE_P (Rom, DfuseCommandTable, ::testing::Values (
    CommandCase { "set address in flash", "zentrak", 0, Host::command (0x21, 0x08000000), DfuStatus::OK },
    CommandCase { "set address at the last flash byte", "zentrak", 0, Host::command (0x21, 0x0803FFFF), DfuStatus::OK },
    CommandCase { "set address just past flash", "zentrak", 0, Host::command (0x21, 0x08040000), DfuStatus::errTARGET },
    CommandCase { "set address in RAM", "zentrak", 0, Host::command (0x21, 0x20000000), DfuStatus::errTARGET },
    CommandCase { "set address in option bytes on alt 0", "zentrak", 0, Host::command (0x21, 0x1FFFF800), DfuStatus::errTARGET },
    CommandCase { "set address in option bytes on alt 1", "zentrak", 1, Host::command (0x21, 0x1FFFF800), DfuStatus::OK },
    CommandCase { "set address, 3 bytes", "zentrak", 0, { 0x21, 0x00, 0x00 }, DfuStatus::errSTALLEDPKT },
    CommandCase { "erase a page", "zentrak", 0, Host::command (0x41, 0x08000800), DfuStatus::OK },
    CommandCase { "erase outside flash", "zentrak", 0, Host::command (0x41, 0x08040000), DfuStatus::errTARGET },
    CommandCase { "erase option bytes (not erasable)", "zentrak", 1, Host::command (0x41, 0x1FFFF800), DfuStatus::errTARGET },
    CommandCase { "erase, 3 bytes", "zentrak", 0, { 0x41, 0x00, 0x08 }, DfuStatus::errSTALLEDPKT },
    CommandCase { "mass erase", "zentrak", 0, { 0x41 }, DfuStatus::OK },
    CommandCase { "erase f4 sector 5", "f4", 0, Host::command (0x41, 0x08020000), DfuStatus::OK },
    CommandCase { "erase f4 OTP (not erasable)", "f4", 2, Host::command (0x41, 0x1FFF7800), DfuStatus::errTARGET },
    CommandCase { "set address g4 second option bytes group", "g4", 1, Host::command (0x21, 0x1FFFF800), DfuStatus::OK },
    CommandCase { "set address g4 between the groups", "g4", 1, Host::command (0x21, 0x1FFF8000), DfuStatus::errTARGET },
    CommandCase { "unknown command 0x55", "zentrak", 0, { 0x55 }, DfuStatus::errSTALLEDPKT },
    CommandCase { "get commands sent as DNLOAD", "zentrak", 0, { 0x00 }, DfuStatus::errSTALLEDPKT },
    CommandCase { "read unprotect with an argument", "zentrak", 0, Host::command (0x92, 0), DfuStatus::errSTALLEDPKT }),
    [] (const auto& info) { return testCaseName (info.param.what); });

TEST (DfuseCommands, EraseSetsTheWholePageHoldingTheAddressTo0xFF)
{
    Idle d;
    // Three pages are filled with zeros so that the outer two act as guards. 0x08000900 lies 0x100
    // bytes into the middle page, which runs from 0x08000800 to 0x08000FFF; only that page may
    // turn to 0xFF.
    d.z.writeMemory (0x08000000, std::vector<std::uint8_t> (3 * 2048, 0x00));
    ASSERT_EQ (d.h.erase (0x08000900).bStatus, DfuStatus::OK);
    EXPECT_EQ (d.z.readMemory (0x08000000, 2048), std::vector<std::uint8_t> (2048, 0x00));
    EXPECT_TRUE (d.z.isErased (0x08000800, 2048));
    EXPECT_EQ (d.z.readMemory (0x08001000, 2048), std::vector<std::uint8_t> (2048, 0x00));
}

TEST (DfuseCommands, F4EraseTakesTheWholeSector)
{
    Idle d ("f4");
    d.z.writeMemory (0x08010000, std::vector<std::uint8_t> (0x10000, 0x12));
    // The address is 16 bytes before the end of the 64 KB sector that starts at 0x08010000, so the
    // erase has to reach back to the sector's start.
    ASSERT_EQ (d.h.erase (0x0801FFF0).bStatus, DfuStatus::OK);
    EXPECT_TRUE (d.z.isErased (0x08010000, 0x10000));
}

TEST (DfuseCommands, MassEraseErasesAllFlashButNotTheOptionBytes)
{
    Idle d;
    d.z.writeMemory (0x08000000, std::vector<std::uint8_t> (0x40000, 0x00));
    ASSERT_EQ (d.h.execute ({ 0x41 }).bStatus, DfuStatus::OK);
    EXPECT_TRUE (d.z.isErased (0x08000000, 0x40000));
    EXPECT_EQ (hexBytes (d.z.readMemory (0x1FFFF800, 2)), "A5 5A");
    // A mass erase shares its opcode with the page erase but is counted as a kind of its own.
    EXPECT_EQ (d.z.requestCount (RequestKind::MassErase), 1u);
    EXPECT_EQ (d.z.requestCount (RequestKind::Erase), 0u);
}

TEST (DfuseCommands, BlockNumberOneStalls)
{
    Idle d;
    // Block 0 is for commands and data starts at block 2, so block 1 has no meaning in either
    // direction.
    EXPECT_EQ (d.h.dnload (1, { 1, 2, 3 }), ControlOutcome::Stall);
    EXPECT_EQ (d.h.upload (1, 16).outcome, ControlOutcome::Stall);
}

TEST (DfuseCommands, ReadUnprotectErasesTheFlashAndResets)
{
    Faults f;
    f.readProtected = true;
    Idle d ("zentrak", f);
    // writeMemory and readMemory act on the memory directly and are not stopped by read
    // protection, so a test can fill and inspect a protected device.
    d.z.writeMemory (0x08000000, pattern (64));
    ASSERT_EQ (d.h.dnload (0, { 0x92 }), ControlOutcome::Ack);
    // The raw request is used because the test needs leaveBusAfter from the reply. In the six
    // bytes of a GETSTATUS reply, bState is byte 4, after bStatus and the three bytes of the poll
    // timeout.
    const auto r = d.h.in (DfuRequest::GETSTATUS, 0, 6);
    EXPECT_EQ (r.data.at (4), static_cast<std::uint8_t> (DfuState::dfuDNBUSY));
    EXPECT_TRUE (r.leaveBusAfter);
    EXPECT_FALSE (d.z.onBus());
    EXPECT_TRUE (d.z.isErased (0x08000000, 64));
    // The reset took the device off the bus, so it has to be plugged in again before the host can
    // talk to it.
    d.z.replug();
    d.h.toIdle();
    EXPECT_EQ (d.h.upload (2, 16).outcome, ControlOutcome::Ack);   // protection gone
}

TEST (DfuseCommands, ReadProtectionRefusesEraseWriteAndRead)
{
    Faults f;
    f.readProtected = true;
    Idle d ("zentrak", f);
    d.z.writeMemory (0x08000000, pattern (16));
    EXPECT_EQ (d.h.erase (0x08000000).bStatus, DfuStatus::errVENDOR);
    EXPECT_EQ (hexBytes (d.z.readMemory (0x08000000, 2)), "00 01");   // the erase was ignored
    // The refusal leaves the device in dfuERROR. Without CLRSTATUS the next step would fail for
    // that reason and prove nothing about the protection.
    d.h.clrStatus();
    EXPECT_EQ (d.h.write (2, { 1 }).bStatus, DfuStatus::errVENDOR);
    d.h.clrStatus();
    // An upload has no later status stage to fail in, so the refusal is a stall of the request
    // itself, and GETSTATUS then gives the reason.
    EXPECT_EQ (d.h.upload (2, 16).outcome, ControlOutcome::Stall);
    EXPECT_EQ (d.h.getStatus().bStatus, DfuStatus::errVENDOR);
}

//==============================================================================
struct DataCase
{
    const char* profile;
    std::uint32_t pointer;
    std::uint16_t block;
    std::uint16_t length;
    // pointer + (block - 2) * wTransferSize. For block 37 at 0x08000000 that is 35 * 2048 =
    // 0x11800, so 0x08011800. The length plays no part.
    std::uint32_t expectedAddress;
};

class DfuseDataAddressing : public ::testing::TestWithParam<DataCase> {};

TEST_P (DfuseDataAddressing, BlockLiesAtPointerPlusBlockMinusTwoTimesWTransferSize)
{
    const auto& c = GetParam();
    Idle d (c.profile);
    ASSERT_EQ (d.h.setAddress (c.pointer).bStatus, DfuStatus::OK);
    const auto data = pattern (c.length, 0x10);
    const auto st = d.h.write (c.block, data);
    ASSERT_EQ (st.bStatus, DfuStatus::OK) << d.z.transcriptText();
    EXPECT_EQ (d.z.readMemory (c.expectedAddress, c.length), data);
    const auto flashEnd = d.z.segments (0).back().end();
    // The 16 bytes after the block must still be erased, which shows that nothing was written
    // beyond it. A block that ends exactly at the end of flash, such as 2048 bytes at 0x0803F800,
    // has no such bytes, so the check is skipped.
    if (c.expectedAddress + c.length < flashEnd)
    {
        EXPECT_TRUE (d.z.isErased (c.expectedAddress + c.length, 16));
    }
    EXPECT_EQ (d.z.addressPointer(), c.pointer);   // data does not move the pointer

    // and UPLOAD reads from the same place
    d.h.abort();
    // The abort before this is needed: after a write the device is in dfuDNLOAD_IDLE, and DFU
    // takes an UPLOAD only from dfuIDLE or dfuUPLOAD_IDLE.
    const auto r = d.h.upload (c.block, c.length);
    ASSERT_EQ (r.outcome, ControlOutcome::Ack);
    EXPECT_EQ (r.data, data);
}

INSTANTIATE_TEST_SUITE_P (An3156, DfuseDataAddressing, ::testing::Values (
    DataCase { "zentrak", 0x08000000, 2, 2048, 0x08000000 },
    DataCase { "zentrak", 0x08000000, 3, 2048, 0x08000800 },
    DataCase { "zentrak", 0x08000000, 37, 188, 0x08011800 },   // dfu-util -U's short last block
    DataCase { "zentrak", 0x08000000, 5, 1024, 0x08001800 },   // a short block still steps by wTransferSize
    DataCase { "zentrak", 0x08001000, 2, 188, 0x08001000 },
    DataCase { "zentrak", 0x0803F800, 2, 2048, 0x0803F800 },
    DataCase { "g4",      0x08000000, 4, 1024, 0x08000800 },   // wTransferSize 1024
    DataCase { "g4",      0x08000400, 3, 100, 0x08000800 }),
    [] (const auto& info)
    {
        std::ostringstream name;
        // Pointer, block and length all go into the name, since test names must be unique within
        // the suite. std::dec is needed because std::hex would otherwise stay on for the block and
        // length.
        name << info.param.profile << " at 0x" << std::hex << info.param.pointer << std::dec << " block " << info.param.block
             << " of " << info.param.length;
        return testCaseName (name.str());
    });

TEST (DfuseData, WriteOutsideWriteableMemoryIsErrTarget)
{
    Idle d;
    ASSERT_EQ (d.h.setAddress (0x0803F800).bStatus, DfuStatus::OK);
    EXPECT_EQ (d.h.write (3, pattern (16)).bStatus, DfuStatus::errTARGET);   // 0x08040000: past the end
    EXPECT_EQ (d.h.clrStatus(), ControlOutcome::Ack);
    ASSERT_EQ (d.h.setAddress (0x0803FFF0).bStatus, DfuStatus::OK);
    // The first 16 of the 32 bytes would still fit, but the block is refused as a whole: the check
    // below finds them erased.
    EXPECT_EQ (d.h.write (2, pattern (32)).bStatus, DfuStatus::errTARGET);   // crosses the end
    EXPECT_TRUE (d.z.isErased (0x0803FFF0, 16));
}

TEST (DfuseData, BlocksLongerThanWTransferSizeStall)
{
    Idle d ("g4");
    // One byte over the limit of the g4 profile. The next request is accepted without a CLRSTATUS,
    // so this stall does not hold up the transfer.
    EXPECT_EQ (d.h.dnload (2, pattern (1025)), ControlOutcome::Stall);
    EXPECT_EQ (d.h.dnload (2, pattern (1024)), ControlOutcome::Ack);
}

TEST (DfuseData, OptionBytesAreReadableAndWriteableOnTheirAltSetting)
{
    Idle d;
    ASSERT_EQ (d.z.setInterface (0, 1), 0);
    ASSERT_EQ (d.h.setAddress (0x1FFFF800).bStatus, DfuStatus::OK);
    d.h.abort();
    // Option bytes are stored in pairs, a value and its complement: A5 with 5A, FF with 00. The
    // write below keeps to that with 12 and ED.
    EXPECT_EQ (hexBytes (d.h.upload (2, 16).data), "A5 5A FF 00 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00");
    d.h.abort();
    // Changes FF 00 to 12 ED with no erase before it. The rule that flash must be blank before it
    // is programmed does not apply to option bytes here.
    ASSERT_EQ (d.h.write (2, { 0xA5, 0x5A, 0x12, 0xED }).bStatus, DfuStatus::OK);
    EXPECT_EQ (hexBytes (d.z.readMemory (0x1FFFF800, 4)), "A5 5A 12 ED");
}

TEST (DfuseData, F4OtpAndDeviceFeatureAreReadable)
{
    Idle d ("f4");
    ASSERT_EQ (d.z.setInterface (0, 2), 0);
    ASSERT_EQ (d.h.setAddress (0x1FFF7800).bStatus, DfuStatus::OK);
    d.h.abort();
    EXPECT_EQ (d.h.upload (2, 512).data.size(), 512u);
    // The full 512 bytes were delivered, so the upload is still open; it has to be aborted before
    // the next address command can be sent.
    d.h.abort();
    ASSERT_EQ (d.z.setInterface (0, 3), 0);
    ASSERT_EQ (d.h.setAddress (0xFFFF0000).bStatus, DfuStatus::OK);
    d.h.abort();
    EXPECT_EQ (d.h.upload (2, 4).data.size(), 4u);
}

//==============================================================================
TEST (DfuseUpload, BlockZeroIsGetCommands)
{
    Idle d;
    const auto r = d.h.upload (0, 4);
    EXPECT_EQ (r.outcome, ControlOutcome::Ack);
    EXPECT_EQ (hexBytes (r.data), "00 21 41 92");
    // A reply that fills the requested length does not end the upload, as more could follow. Four
    // bytes for a request of 4 therefore leave dfuUPLOAD_IDLE, while the same four bytes for 2048
    // are short and lead back to dfuIDLE.
    EXPECT_EQ (d.z.state(), DfuState::dfuUPLOAD_IDLE);
    d.h.abort();
    EXPECT_EQ (hexBytes (d.h.upload (0, 2).data), "00 21");
    d.h.abort();
    EXPECT_EQ (hexBytes (d.h.upload (0, 2048).data), "00 21 41 92");
    EXPECT_EQ (d.z.state(), DfuState::dfuIDLE);   // a short frame ends the upload
}

TEST (DfuseUpload, AShortReadAtTheEndOfMemoryEndsTheUpload)
{
    Idle d;
    // Two pages before the end of flash: blocks 2 and 3 are full, and block 4 falls on 0x08040000,
    // where there is nothing to read. No abort is needed between them, as consecutive blocks
    // belong to one upload.
    ASSERT_EQ (d.h.setAddress (0x0803F000).bStatus, DfuStatus::OK);
    d.h.abort();
    EXPECT_EQ (d.h.upload (2, 2048).data.size(), 2048u);
    EXPECT_EQ (d.z.state(), DfuState::dfuUPLOAD_IDLE);
    EXPECT_EQ (d.h.upload (3, 2048).data.size(), 2048u);
    EXPECT_EQ (d.h.upload (4, 2048).outcome, ControlOutcome::Stall);   // nothing readable there
    EXPECT_EQ (d.h.getStatus().bStatus, DfuStatus::errTARGET);
    d.h.clrStatus();
    ASSERT_EQ (d.h.setAddress (0x0803FF00).bStatus, DfuStatus::OK);
    d.h.abort();
    // From 0x0803FF00 only 0x100 bytes are left, so 256 of the 2048 arrive and the short reply
    // ends the upload.
    EXPECT_EQ (d.h.upload (2, 2048).data.size(), 256u);
    EXPECT_EQ (d.z.state(), DfuState::dfuIDLE);
}

//==============================================================================
struct OverwriteCase
{
    const char* profile;
    DfuStatus status;
    // Where overwriting is allowed, programming can only clear bits: 0xF0 & 0x3C = 0x30. Where it
    // is refused, the old 0x3C stays.
    std::uint8_t result;   // 0xF0 written over 0x3C
};

class FlashOverwrite : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P (FlashOverwrite, FollowsTheProfile)
{
    const auto& c = GetParam();
    Idle d (c.profile);
    // Only the fifth byte is set beforehand and the rest of the block stays erased, so the write
    // meets its obstacle in the middle. That shows what happens before, at and after the fault.
    d.z.writeMemory (0x08000004, { 0x3C });
    ASSERT_EQ (d.h.setAddress (0x08000000).bStatus, DfuStatus::OK);
    const auto st = d.h.write (2, { 0x11, 0x22, 0x33, 0x44, 0xF0, 0x66, 0x77, 0x88 });
    EXPECT_EQ (st.bStatus, c.status);
    EXPECT_EQ (hexBytes (d.z.readMemory (0x08000000, 4)), "11 22 33 44");   // before the fault: written
    EXPECT_EQ (d.z.readMemory (0x08000004, 1).at (0), c.result);
    if (c.status != DfuStatus::OK)
        EXPECT_TRUE (d.z.isErased (0x08000005, 3));   // after it: untouched
    else
        EXPECT_EQ (hexBytes (d.z.readMemory (0x08000005, 3)), "66 77 88");
}

// Of these profiles only f4 programs over bytes that are not erased; the others stop with errPROG.
INSTANTIATE_TEST_SUITE_P (Profiles, FlashOverwrite, ::testing::Values (
    OverwriteCase { "zentrak", DfuStatus::errPROG, 0x3C },
    OverwriteCase { "f4", DfuStatus::OK, 0x30 },
    OverwriteCase { "f072", DfuStatus::errPROG, 0x3C },
    OverwriteCase { "h7", DfuStatus::errPROG, 0x3C },
    OverwriteCase { "g4", DfuStatus::errPROG, 0x3C }),
    [] (const auto& info) { return std::string (info.param.profile); });

TEST (FlashOverwrite, RefusesEvenTheSameValueOnceWritten)
{
    Idle d;
    ASSERT_EQ (d.h.setAddress (0x08000000).bStatus, DfuStatus::OK);
    ASSERT_EQ (d.h.write (2, { 0x00, 0x01 }).bStatus, DfuStatus::OK);
    // Writing the same bytes would change no bit, yet it fails: this profile asks whether the
    // location is erased, not whether the new value could be programmed. The pointer has not
    // moved, so block 2 is the same address again.
    EXPECT_EQ (d.h.write (2, { 0x00, 0x01 }).bStatus, DfuStatus::errPROG);
}
