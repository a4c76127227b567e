#pragma once

#include "PluggedDevice.h"
#include "PreloadedProcess.h"
#include "SimulatedUsbBus.h"

#include <SimulatedZentrak.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ZentrakSim
{

// A GoogleTest fixture that owns a simulated USB bus, for tests that run USB code in-process against
// simulated devices under the real libusb.
//
// The test binary must run under the umockdev preload: link zentrak_sim_gtest_main, or call
// ensurePreloaded() first thing in your own main(). Without the preload every test is skipped.
//
// SetUp() creates the bus (and so the umockdev testbed): create libusb contexts in the test body, never
// before SetUp, and destroy them before TearDown() (which unplugs everything and removes the testbed).
//
// Threads: plug(), unplug() and replug() may be called from the test's thread or any other, while
// another thread runs libusb. A libusb context sees hot-plug events asynchronously (through the
// uevent and libusb's own monitor thread): wait for them with waitUntil(). Devices that leave by
// themselves (a fault, manifestation) are unplugged on an internal thread of the bus.
class SimulatedUsbTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A new device with the named profile (throws std::invalid_argument for an unknown name). Each
    // device plugged in one test gets its own serial number. fast: every delay and bwPollTimeout 0.
    PluggedDevice& plug (const std::string& profile = "zentrak", Faults faults = {}, bool fast = true);
    PluggedDevice& plug (std::shared_ptr<SimulatedZentrak> model);

    void unplug (PluggedDevice& device);
    PluggedDevice& replug (PluggedDevice& device);   // same model, new device number, flash kept

    SimulatedUsbBus& bus();

    // Polls the condition until it holds or the timeout passes; returns whether it held.
    static bool waitUntil (const std::function<bool()>& condition,
                           std::chrono::milliseconds timeout = std::chrono::seconds (10));

private:
    std::unique_ptr<SimulatedUsbBus> simulatedBus;
    unsigned devicesMade = 0;
};

} // namespace ZentrakSim

// Short name for test code.
namespace zsim = ZentrakSim;
