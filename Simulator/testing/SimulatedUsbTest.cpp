/*
 * Gives each test a bus of its own, created in SetUp() and destroyed in TearDown(), with bus()
 * guarding access in between. Plugging by profile name builds a model and hands it to the overload
 * that takes one, where devices are counted.
 */
#include "SimulatedUsbTest.h"

#include "DeviceSerial.h"

#include <stdexcept>
#include <thread>

namespace ZentrakSim
{

void SimulatedUsbTest::SetUp()
{
    // GTEST_SKIP() returns from this function, so no bus is created.
    if (! isUmockdevPreloaded())
        GTEST_SKIP() << "not running under the umockdev preload (libumockdev-preload.so.0): start the test "
                        "binary through zentrak_sim_gtest_main or ensurePreloaded()";

    simulatedBus = std::make_unique<SimulatedUsbBus>();
}

void SimulatedUsbTest::TearDown()
{
    simulatedBus.reset();
}

PluggedDevice& SimulatedUsbTest::plug (const std::string& profileName, Faults faults, bool fast)
{
    auto profile = makeProfile (profileName);
    if (! profile)
        throw std::invalid_argument ("unknown profile '" + profileName + "'");

    profile->fast = fast;
    // The count is still 0 for the first device, which keeps the profile's serial. Ready-made
    // models advance it too.
    profile->serial = serialForDevice (profile->serial, devicesMade);
    return plug (std::make_shared<SimulatedZentrak> (*profile, std::move (faults)));
}

PluggedDevice& SimulatedUsbTest::plug (std::shared_ptr<SimulatedZentrak> model)
{
    ++devicesMade;
    return bus().plug (std::move (model));
}

void SimulatedUsbTest::unplug (PluggedDevice& device)
{
    bus().unplug (device);
}

PluggedDevice& SimulatedUsbTest::replug (PluggedDevice& device)
{
    return bus().replug (device);
}

SimulatedUsbBus& SimulatedUsbTest::bus()
{
    if (simulatedBus == nullptr)
        throw std::logic_error ("the simulated bus exists only between SetUp() and TearDown()");
    return *simulatedBus;
}

bool SimulatedUsbTest::waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so even a zero timeout tests it once.
    for (;;)
    {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

} // namespace ZentrakSim
