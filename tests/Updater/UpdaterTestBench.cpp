/*
 * Runs an updater against simulated USB devices and works out what the flash must hold afterwards.
 * A test plugs in a device, lets FlashCheck fill its flash, makes the updater, detects the device
 * and runs the stages; the recorded calls and the flash are then compared with what was expected.
 * The fixture holds one updater at a time, which the discovery and stage helpers use, so it must
 * be made before they are called.
 */
#include "UpdaterTestBench.h"

#include "StageFlow.h"

#include "UIComponent.h"

#include <thread>

void UpdaterOnBus::TearDown()
{
    closeUpdater();
    SimulatedUsbTest::TearDown();
}

void UpdaterOnBus::closeUpdater()
{
    bus().waitForDepartures();
    updater.reset();
}

STM32USBUpdater& UpdaterOnBus::makeUpdater()
{
    // Closing first matters: assigning straight away would construct the new updater while the old
    // one still held its device.
    closeUpdater();
    updater = std::make_unique<STM32USBUpdater>();
    return *updater;
}

STM32USBUpdater& UpdaterOnBus::makeUpdater (const std::vector<unsigned char>& image)
{
    closeUpdater();
    updater = std::make_unique<STM32USBUpdater> (image.data(), (juce::uint64) image.size());
    return *updater;
}

zsim::PluggedDevice& UpdaterOnBus::plugWith (const std::string& profile, const std::string& faultSpecs, bool fast)
{
    zsim::Faults faults;
    std::string error;

    if (! zsim::parseFaults (faultSpecs, faults, error))
        throw std::invalid_argument (error);

    return plug (profile, faults, fast);
}

int UpdaterOnBus::nextChange()
{
    int change = 0;
    // Zero means no change, so a wait that runs out returns 0.
    waitUntil ([&] { return (change = updater->detectDeviceChange()) != 0; });
    return change;
}

void UpdaterOnBus::detect()
{
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_EQ (1, nextChange());
    ASSERT_TRUE (updater->isDeviceDetected());
}

std::vector<StageCall> UpdaterOnBus::runStages (int maxCalls, const std::function<void()>& beforeEachCall)
{
    Updater& stages = *updater;   // as the update thread sees it
    std::vector<StageCall> calls;
    int stage = stagePrepare;
    Progress progress;

    // The limit ends a run whose stage never advances. A stage without a step, reached on
    // completion or failure, ends it sooner.
    while ((int) calls.size() < maxCalls)
    {
        const auto* step = stageStepFor (stage);

        if (step == nullptr)
            break;

        if (beforeEachCall)
            beforeEachCall();

        const int next = (stages.*step->operation) (progress);
        // Recorded before the reset below, so an advancing call keeps its final progress.
        calls.push_back ({ stage, next, progress });

        if (next == step->advancesTo)
            progress = 0.0;

        stage = next;
    }

    return calls;
}

//==============================================================================
FlashCheck::FlashCheck (zsim::SimulatedZentrak& deviceToCheck)
    : device (deviceToCheck),
      segments (deviceToCheck.segments (0))
{
    // An old firmware in every page, so that a page erased by mistake shows.
    const auto size = (size_t) (segments.back().end() - segments.front().base);
    // The fixed seed gives the same old firmware on each run.
    juce::Random random (0x01d);
    before.resize (size);

    for (auto& byte : before)
        byte = (unsigned char) random.nextInt (256);

    device.writeMemory (segments.front().base, before);
}

std::vector<std::pair<juce::uint32, juce::uint32>> FlashCheck::pagesUnder (size_t size) const
{
    std::vector<std::pair<juce::uint32, juce::uint32>> pages;
    const auto base = segments.front().base;

    for (const auto& segment : segments)
        for (juce::uint32 page = 0; page < segment.pageCount; ++page)
        {
            const auto start = segment.base + page * segment.pageSize;

            // Counts a page as soon as one image byte falls in it: with 2048-byte pages, 2049
            // bytes take the pages at offsets 0 and 2048 but not 4096.
            if (start - base < size)
                pages.push_back ({ start, start + segment.pageSize });
        }

    return pages;
}

void FlashCheck::expectImageWritten (const std::vector<unsigned char>& image) const
{
    const auto base = segments.front().base;
    const auto after = device.readMemory (base, before.size());
    ASSERT_EQ (before.size(), after.size());

    std::vector<bool> erased (before.size(), false);

    for (const auto& [start, end] : pagesUnder (image.size()))
        for (auto a = start; a < end; ++a)
            erased[a - base] = true;

    size_t wrong = 0, firstWrong = 0;

    for (size_t i = 0; i < after.size(); ++i)
    {
        // Past the image, erased pages must read 0xFF and others their old bytes. The shipped
        // image ends 188 bytes into its 36th page, leaving 1860 bytes of 0xFF.
        const auto expected = i < image.size() ? image[i] : (erased[i] ? 0xFF : before[i]);

        // The count rises only on a mismatch, and the first one alone sets the reported offset.
        if (after[i] != expected && wrong++ == 0)
            firstWrong = i;
    }

    EXPECT_EQ (0u, wrong) << "bytes differ from what the update must leave, the first at 0x"
                          << std::hex << base + firstWrong;
}

std::vector<unsigned char> shippedImage()
{
    return { UIComponent::firmware_bin, UIComponent::firmware_bin + UIComponent::firmware_binSize };
}
