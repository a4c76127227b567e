#include "SimulatedUsbBus.h"

#include "JobThread.h"
#include "SysfsEntry.h"
#include "Testbed.h"
#include "UsbfsEmulation.h"

#include <algorithm>
#include <future>

namespace ZentrakSim
{

SimulatedUsbBus::SimulatedUsbBus()
    : testbed (std::make_unique<Testbed>()),
      departures (std::make_unique<JobThread> (JobThread::OnStop::drain))
{
}

SimulatedUsbBus::~SimulatedUsbBus()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        unplugListener = nullptr;
        // Off the bus, an emulation no longer reports departures, so none can be posted any more.
        for (auto& device : pluggings)
            device->emulation->disconnect();
    }
    departures.reset();

    const std::lock_guard<std::mutex> guard (lock);
    for (auto& device : pluggings)
        unplugLocked (*device);
}

PluggedDevice& SimulatedUsbBus::plug (std::shared_ptr<SimulatedZentrak> model)
{
    const std::lock_guard<std::mutex> guard (lock);
    return plugLocked (std::move (model), 1);
}

void SimulatedUsbBus::unplug (PluggedDevice& device)
{
    UnplugListener listener;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (! unplugLocked (device))
            return;
        listener = unplugListener;
    }
    if (listener)
        listener (device);
}

PluggedDevice& SimulatedUsbBus::replug (PluggedDevice& device)
{
    const std::lock_guard<std::mutex> guard (lock);
    unplugLocked (device);
    device.model().replug();
    return plugLocked (device.sharedModel(), device.address().portNumber);
}

void SimulatedUsbBus::setUnplugListener (UnplugListener listener)
{
    const std::lock_guard<std::mutex> guard (lock);
    unplugListener = std::move (listener);
}

void SimulatedUsbBus::waitForDepartures()
{
    std::promise<void> done;
    auto finished = done.get_future();
    departures->post ([&done] { done.set_value(); });   // runs after the departures posted before it
    finished.wait();
}

//==============================================================================
PluggedDevice& SimulatedUsbBus::plugLocked (std::shared_ptr<SimulatedZentrak> model, unsigned preferredPort)
{
    const UsbAddress address { 1, freePort (preferredPort), freeDeviceNumber() };
    auto plugging = std::make_unique<PluggedDevice> (model, address);

    auto* leaving = plugging.get();
    plugging->emulation = UsbfsEmulation::create (model, address.devNode(), testbed->realPath (address.devNode()), [this, leaving]
    {
        departures->post ([this, leaving] { unplug (*leaving); });
    });

    // The ioctl socket must exist before anyone can learn of the node, or the preload would connect
    // the client to umockdev's default handler.
    testbed->attachIoctl (address.devNode(), *plugging->emulation->createIoctlHandler());

    if (const int error = model->open(); error != 0)
        plugging->emulation->refuseOpening (error);

    testbed->addDevice (sysfsEntry (address, model->sysfsDescriptors(), model->profile().serial));
    plugging->plugged = true;
    return *pluggings.emplace_back (std::move (plugging));
}

bool SimulatedUsbBus::unplugLocked (PluggedDevice& device)
{
    if (! device.plugged)
        return false;

    device.emulation->disconnect();
    testbed->removeDevice (device.address().sysPath());
    testbed->detachIoctl (device.address().devNode());
    device.plugged = false;
    return true;
}

unsigned SimulatedUsbBus::freeDeviceNumber()
{
    // As a host controller does: the numbers count up to 127, then start again at the lowest one
    // free (1 is the root hub's), so that a long test can plug as many devices as it likes.
    const auto inUse = [this] (unsigned number)
    {
        return std::any_of (pluggings.begin(), pluggings.end(), [number] (const auto& device)
        {
            return device->isPlugged() && device->address().deviceNumber == number;
        });
    };

    const auto following = [] (unsigned number) { return number == maxDeviceNumber ? 2u : number + 1; };

    while (inUse (nextDeviceNumber))
        nextDeviceNumber = following (nextDeviceNumber);

    const auto number = nextDeviceNumber;
    nextDeviceNumber = following (number);
    return number;
}

unsigned SimulatedUsbBus::freePort (unsigned preferred) const
{
    const auto inUse = [this] (unsigned port)
    {
        return std::any_of (pluggings.begin(), pluggings.end(), [port] (const auto& device)
        {
            return device->isPlugged() && device->address().portNumber == port;
        });
    };

    if (! inUse (preferred))
        return preferred;

    unsigned port = 1;
    while (inUse (port))
        ++port;
    return port;
}

} // namespace ZentrakSim
