/*
 * Keeps the list of simulated devices and moves them on and off the bus. Plugging and replugging
 * both end in remember(), which files the new PluggedDevice under its model. With a replug delay,
 * each unplug notice from the bus queues a timeline job that plugs the device in again. The mutex
 * guards only the list and is released before each call into the bus.
 */
#include "SimulatedDevices.h"

#include <DeviceSerial.h>

#include <algorithm>

namespace ZentrakSim
{

SimulatedDevices::SimulatedDevices (Profile deviceProfile, Faults deviceFaults, JobThread& runTimeline,
                                    std::optional<double> replugDelay)
    : profile (std::move (deviceProfile)),
      faults (std::move (deviceFaults)),
      timeline (runTimeline),
      replugAfterSeconds (replugDelay),
      bus (std::make_unique<SimulatedUsbBus>())
{
    if (replugAfterSeconds)
        bus->setUnplugListener ([this] (PluggedDevice& plugging) { replugLater (plugging); });
}

SimulatedDevices::~SimulatedDevices()
{
    bus.reset();
}

std::size_t SimulatedDevices::add()
{
    const std::lock_guard<std::mutex> guard (lock);
    auto deviceProfile = profile;
    // The size before push_back is the new device's index, so the first device is number 0.
    deviceProfile.serial = serialForDevice (profile.serial, unsigned (all.size()));
    all.push_back ({ std::make_shared<SimulatedZentrak> (deviceProfile, faults), {} });
    return all.size() - 1;
}

void SimulatedDevices::plug (std::size_t index)
{
    // The shared pointer is copied out under the lock and used after it. A bad index makes at()
    // throw std::out_of_range.
    std::shared_ptr<SimulatedZentrak> model;
    {
        const std::lock_guard<std::mutex> guard (lock);
        model = all.at (index).model;
    }
    remember (bus->plug (model));
}

void SimulatedDevices::plugAll()
{
    // Indexes are collected first because plug() takes the same mutex, which is not recursive.
    std::vector<std::size_t> neverPlugged;
    {
        const std::lock_guard<std::mutex> guard (lock);
        for (std::size_t index = 0; index < all.size(); ++index)
            if (all[index].pluggings.empty())
                neverPlugged.push_back (index);
    }
    for (auto index : neverPlugged)
        plug (index);
}

void SimulatedDevices::unplug (std::size_t index)
{
    // Stays null for a device never plugged in, which makes the call do nothing.
    PluggedDevice* current = nullptr;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (! all.at (index).pluggings.empty())
            current = all[index].pluggings.back();
    }
    if (current != nullptr)
        bus->unplug (*current);
}

std::vector<SimulatedDevices::Device> SimulatedDevices::devices() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return all;
}

void SimulatedDevices::replugLater (PluggedDevice& plugging)
{
    // Reached only through the listener, which is set only when there is a delay, so the optional
    // holds a value. The job refers to plugging, which must still exist when it runs.
    timeline.after (*replugAfterSeconds, [this, &plugging] { replug (plugging); });
}

void SimulatedDevices::replug (PluggedDevice& plugging)
{
    remember (bus->replug (plugging));
}

void SimulatedDevices::remember (PluggedDevice& plugging)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Models are compared by identity, not by serial number. Appending keeps the newest plugging
    // last, where unplug() looks for it.
    const auto device = std::find_if (all.begin(), all.end(), [&plugging] (const Device& d) { return d.model == plugging.sharedModel(); });
    device->pluggings.push_back (&plugging);
}

} // namespace ZentrakSim
