// Whole sessions as the two clients run them: dfu-util 0.11 and the Zentrak updater.

#include "SimModelHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace ZentrakSim;
using namespace ZentrakSim::Testing;

namespace
{
    // Runs complete erase, program, read-back and leave sequences against a simulated device and
    // compares its flash with the image sent. image() makes repeatable pseudo-random content, and
    // a Host issues the requests in the order each client uses. Set Address moves the pointer that
    // block 2 then writes to or reads from, and GETSTATUS carries an operation through to its end.
    // The final test reads the simulator from a second thread while the host is flashing.
    std::vector<std::uint8_t> image (std::size_t size, unsigned seed = 7)
    {
        std::mt19937 rng (seed);
        std::vector<std::uint8_t> bytes (size);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t> (rng());
        return bytes;
    }
}

TEST (FlashSession, TheUpdatersSequenceWritesTheImage)
{
    SimulatedZentrak z (fastProfile ("zentrak"));
    // 100000 bytes reach past the 36 pages that get erased, so the checks at the end can tell
    // erased flash from untouched flash.
    z.writeMemory (0x08000000, image (100000, 1));   // an old firmware
    Host h (z);
    // 71868 = 35 * 2048 + 188, so the last page is only partly filled.
    const auto firmware = image (71868);

    // Preparation: GETSTATUS (dfuERROR / errFIRMWARE at start), CLRSTATUS, GETSTATUS: dfuIDLE.
    auto st = h.getStatus();
    EXPECT_EQ (st.bState, DfuState::dfuERROR);
    EXPECT_EQ (st.bStatus, DfuStatus::errFIRMWARE);
    EXPECT_EQ (h.clrStatus(), ControlOutcome::Ack);
    EXPECT_EQ (h.getStatus().bState, DfuState::dfuIDLE);

    // Erasing and programming: 36 page erases, then per block Set Address + DNLOAD block 2 + status wait.
    for (std::uint32_t offset = 0; offset <= firmware.size(); offset += 2048)
    {
        ASSERT_EQ (h.dnload (0, Host::command (0x41, 0x08000000 + offset)), ControlOutcome::Ack);
        ASSERT_EQ (h.getStatus().bState, DfuState::dfuDNBUSY);
        st = h.getStatus();
        ASSERT_EQ (st.bState, DfuState::dfuDNLOAD_IDLE);
        ASSERT_EQ (st.bStatus, DfuStatus::OK);
    }
    EXPECT_EQ (z.requestCount (RequestKind::Erase), 36u);

    for (std::size_t offset = 0; offset < firmware.size(); offset += 2048)
    {
        const auto length = std::min<std::size_t> (2048, firmware.size() - offset);
        // The address is set anew for each block and the block number stays 2, so the target is
        // the pointer itself.
        ASSERT_EQ (h.setAddress (0x08000000 + static_cast<std::uint32_t> (offset)).bStatus, DfuStatus::OK);
        std::vector<std::uint8_t> block (firmware.begin() + static_cast<std::ptrdiff_t> (offset),
                                         firmware.begin() + static_cast<std::ptrdiff_t> (offset + length));
        ASSERT_EQ (h.dnload (2, block), ControlOutcome::Ack);
        do
            st = h.getStatus();
        while (st.bState == DfuState::dfuDNBUSY);
        ASSERT_EQ (st.bState, DfuState::dfuDNLOAD_IDLE);
        ASSERT_EQ (st.bStatus, DfuStatus::OK);
    }

    EXPECT_EQ (z.readMemory (0x08000000, firmware.size()), firmware);
    // The 36 pages end at 73728, which leaves 73728 - 71868 = 1860 erased bytes behind the image.
    EXPECT_TRUE (z.isErased (0x08000000 + static_cast<std::uint32_t> (firmware.size()), 73728 - firmware.size()));
    // The same seed gives the same bytes again, so this is the old firmware as it was written at
    // the start.
    const auto old = image (100000, 1);
    EXPECT_EQ (z.readMemory (0x08000000 + 73728, 100), std::vector<std::uint8_t> (old.begin() + 73728, old.begin() + 73828));
    EXPECT_EQ (z.requestCount (RequestKind::Data), 36u);
    EXPECT_EQ (z.state(), DfuState::dfuDNLOAD_IDLE);
    EXPECT_EQ (z.earlyPolls(), 0u);
}

class DfuUtilSession : public ::testing::TestWithParam<std::string> {};

TEST_P (DfuUtilSession, DownloadUploadAndLeave)
{
    SimulatedZentrak z (fastProfile (GetParam()));
    Host h (z);
    // Transfer size and page sizes come from the profile, so one sequence serves each device type.
    const auto xfer = z.profile().wTransferSize;
    const auto firmware = image (71868, 3);
    const auto segs = z.segments (0);
    ASSERT_FALSE (segs.empty());

    h.toIdle();
    ASSERT_EQ (h.getStatus().bState, DfuState::dfuIDLE);

    // Erase every touched page, then Set Address + block 2 per chunk (dfuse.c).
    std::uint32_t address = 0x08000000;
    while (address < 0x08000000 + firmware.size())
    {
        // Pages can differ in size between segments, so the step is looked up for each address. An
        // address outside all of them would use the first segment's size.
        const auto* seg = &segs[0];
        for (const auto& s : segs)
            if (address >= s.base && address < s.end())
                seg = &s;
        const auto st = h.erase (address);
        ASSERT_EQ (st.bStatus, DfuStatus::OK) << z.transcriptText();
        ASSERT_EQ (st.bState, DfuState::dfuDNLOAD_IDLE);
        address += seg->pageSize;
    }

    for (std::size_t offset = 0; offset < firmware.size(); offset += xfer)
    {
        const auto length = std::min<std::size_t> (xfer, firmware.size() - offset);
        ASSERT_EQ (h.setAddress (0x08000000 + static_cast<std::uint32_t> (offset)).bStatus, DfuStatus::OK);
        const auto st = h.write (2, { firmware.begin() + static_cast<std::ptrdiff_t> (offset), firmware.begin() + static_cast<std::ptrdiff_t> (offset + length) });
        ASSERT_EQ (st.bStatus, DfuStatus::OK);
    }
    EXPECT_EQ (z.readMemory (0x08000000, firmware.size()), firmware);

    // Upload it back: abort to idle, set address, blocks 2, 3, ... of wTransferSize.
    ASSERT_EQ (h.abort(), ControlOutcome::Ack);
    ASSERT_EQ (h.setAddress (0x08000000).bStatus, DfuStatus::OK);
    // Set Address leaves the device in dfuDNLOAD-IDLE, where UPLOAD is not accepted; ABORT returns
    // it to dfuIDLE and keeps the pointer.
    ASSERT_EQ (h.abort(), ControlOutcome::Ack);
    std::vector<std::uint8_t> readBack;
    for (std::uint16_t block = 2; readBack.size() < firmware.size(); ++block)
    {
        const auto r = h.upload (block, xfer);
        ASSERT_EQ (r.outcome, ControlOutcome::Ack);
        readBack.insert (readBack.end(), r.data.begin(), r.data.end());
    }
    // Uploads come in whole blocks. With 2048-byte blocks, 36 of them bring 73728 bytes, and what
    // lies behind the image is cut off before comparing.
    readBack.resize (firmware.size());
    EXPECT_EQ (readBack, firmware);

    // :leave = abort, Set Address + zero-length DNLOAD + GETSTATUS.
    ASSERT_EQ (h.abort(), ControlOutcome::Ack);
    ASSERT_EQ (h.setAddress (0x08000000).bStatus, DfuStatus::OK);
    ASSERT_EQ (h.dnload (0, {}), ControlOutcome::Ack);
    // The raw reply is needed for leaveBusAfter. This GETSTATUS is still answered, with
    // dfuMANIFEST, and the device is gone from the bus right after it.
    const auto r = h.in (DfuRequest::GETSTATUS, 0, 6);
    EXPECT_TRUE (r.leaveBusAfter);
    EXPECT_EQ (r.data[4], static_cast<std::uint8_t> (DfuState::dfuMANIFEST));
    EXPECT_FALSE (z.onBus());
    EXPECT_EQ (z.jumpAddress(), 0x08000000u);
    EXPECT_EQ (h.getStatus().outcome, ControlOutcome::Unplug);
}

// Profile names serve directly as test names, so they may contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P (AllProfiles, DfuUtilSession, ::testing::ValuesIn (profileNames()),
                          [] (const auto& info) { return info.param; });

TEST (FlashSession, ReplugAfterLeavingStartsAgainWithTheFlashKept)
{
    SimulatedZentrak z (fastProfile ("zentrak"));
    Host h (z);
    h.toIdle();
    h.erase (0x08000000);
    h.setAddress (0x08000000);
    h.write (2, { 1, 2, 3, 4 });
    h.dnload (0, {});
    // This status request completes the leave; the replug below needs a device that is off the
    // bus.
    h.getStatus();
    ASSERT_FALSE (z.onBus());
    z.replug();
    EXPECT_TRUE (z.onBus());
    // The device is back in its start state, so a host has to clear the error again, while the
    // flash keeps its content.
    EXPECT_EQ (z.state(), DfuState::dfuERROR);
    EXPECT_EQ (z.addressPointer(), 0x08000000u);
    EXPECT_EQ (hexBytes (z.readMemory (0x08000000, 4)), "01 02 03 04");
}

TEST (FlashSession, InspectionFromAnotherThreadWhileTheHostFlashes)
{
    SimulatedZentrak z (fastProfile ("zentrak"));
    std::atomic<bool> done { false };
    // The thread uses z and done by reference; both outlive it because of the join below.
    std::thread host ([&]
    {
        Host h (z);
        h.toIdle();
        for (std::uint32_t page = 0; page < 64; ++page)
        {
            h.erase (0x08000000 + page * 2048);
            h.setAddress (0x08000000 + page * 2048);
            h.write (2, std::vector<std::uint8_t> (2048, static_cast<std::uint8_t> (page)));
        }
        done = true;
    });

    unsigned lastCount = 0;
    while (! done)
    {
        // The order of the three reads matters. The count only grows, so a transcript size taken
        // between two counts must lie between them, however far the host gets meanwhile.
        const auto before = z.requestCount();
        z.state();
        z.readMemory (0x08000000, 16);
        const auto recorded = z.transcript().size();
        const auto after = z.requestCount();
        // These are EXPECT and not ASSERT: returning from the test with the thread still joinable
        // would end the program.
        EXPECT_GE (before, lastCount);
        EXPECT_LE (before, recorded);   // every counted request is in the transcript ...
        EXPECT_LE (recorded, after);    // ... and nothing else
        lastCount = after;
    }
    host.join();
    EXPECT_EQ (z.requestCount (RequestKind::Data), 64u);
    // Each page is filled with its own number, and page 63 starts at 63 * 2048 = 0x1F800.
    EXPECT_EQ (z.readMemory (0x0801F800, 1).at (0), 63);
}
