#pragma once

#include "LogCapture.h"
#include "STM32USBUpdater.h"
#include "SimulatedUsbTest.h"
#include "StageCall.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

/** A simulated bus with an updater on it. The updater is made inside the test, after the bus,
    so that its libusb context sees the simulated devices. */
class UpdaterOnBus : public zsim::SimulatedUsbTest
{
protected:
    /** The updater lets go of its device before the bus goes away. */
    void TearDown() override;

    STM32USBUpdater& makeUpdater();
    /** Lets the updater go (its libusb context with it) once the bus has sent every departure. */
    void closeUpdater();
    STM32USBUpdater& makeUpdater (const std::vector<unsigned char>& image);

    /** A device of the profile with the faults given as fault strings, e.g. "stall@erase#3". */
    zsim::PluggedDevice& plugWith (const std::string& profile, const std::string& faultSpecs, bool fast = true);

    /** Discovery passes until one reports a change (or ten seconds pass); its result. */
    int nextChange();

    /** Passes until the device is held, as the thread's stage 0 does before the Update click. */
    void detect();

    /** Calls the stage operations in the update thread's order, from preparation to the end or a
        failure, resetting the progress when the stage advances as the view does. beforeEachCall,
        if given, runs before every call (e.g. to note how far the device's transcript has come). */
    std::vector<StageCall> runStages (int maxCalls = 10000, const std::function<void()>& beforeEachCall = {});

    /** One field of each call of one stage, in call order. */
    template <typename Field>
    static std::vector<Field> fieldOf (const std::vector<StageCall>& calls, int stage, Field StageCall::*field)
    {
        std::vector<Field> values;

        for (const auto& call : callsOf (calls, stage))
            values.push_back (call.*field);

        return values;
    }

    static std::vector<int> resultsOf (const std::vector<StageCall>& calls, int stage) { return fieldOf (calls, stage, &StageCall::result); }
    static std::vector<double> progressOf (const std::vector<StageCall>& calls, int stage) { return fieldOf (calls, stage, &StageCall::progress); }

    std::unique_ptr<STM32USBUpdater> updater;
};

/** The internal flash of a device and what an update of an image at its base must leave there. */
class FlashCheck
{
public:
    /** Fills the device's flash with an old firmware to compare against later. */
    explicit FlashCheck (zsim::SimulatedZentrak& device);

    /** The pages an image of `size` bytes occupies, from the first segment's base, in order. */
    std::vector<std::pair<juce::uint32, juce::uint32>> pagesUnder (size_t size) const;

    /** The image at the base, the rest of its pages erased, and every other page as before. */
    void expectImageWritten (const std::vector<unsigned char>& image) const;

private:
    zsim::SimulatedZentrak& device;
    std::vector<zsim::MemorySegment> segments;
    std::vector<unsigned char> before;
};

/** The firmware image compiled into the program. */
std::vector<unsigned char> shippedImage();
