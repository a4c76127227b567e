#pragma once

#include "PluggedDevice.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ZentrakSim
{

class JobThread;
class Testbed;

// USB bus 1 of a umockdev testbed, with simulated devices plugged into its ports (1-1, 1-2, ...).
// Every libusb in this process and in children started after the bus exists (all under the umockdev
// preload) sees the plugged devices and their hot-plug events; libusb contexts made before a plug
// see it asynchronously, through the uevent.
//
// Plugging creates the sysfs entry with the model's descriptors, a FIFO device node (poll() works
// without a busy loop) and the ioctl emulation behind it. The node cannot be opened when the model's
// open() refuses at plug time. Unplugging sends the "remove" uevent and removes the entry; clients that
// still hold the device open get ENODEV, their pending transfers complete with -ESHUTDOWN. A device
// also leaves by itself when the model says so (an Unplug outcome, or leaveBusAfter).
//
// One bus per process (umockdev's UMOCKDEV_DIR is process-wide); create it before libusb_init.
//
// Threads: every member function may be called from any thread, but never from an unplug listener.
// A device leaving by itself is unplugged on an internal thread, which then calls the listener.
class SimulatedUsbBus final
{
public:
    SimulatedUsbBus();    // throws std::runtime_error without the umockdev preload or when a bus exists
    ~SimulatedUsbBus();   // unplugs what is still plugged (without calling the listener)

    SimulatedUsbBus (const SimulatedUsbBus&) = delete;
    SimulatedUsbBus& operator= (const SimulatedUsbBus&) = delete;

    // On the lowest free port, with the next device number.
    PluggedDevice& plug (std::shared_ptr<SimulatedZentrak> model);

    // Does nothing when the device is no longer plugged.
    void unplug (PluggedDevice& device);

    // Unplugs the device if it is still plugged, powers the model up again (SimulatedZentrak::replug:
    // flash kept, state as after power-on) and plugs it in as a new device on the same port if free.
    PluggedDevice& replug (PluggedDevice& device);

    // Called after each unplug() that unplugged something and after a device left by itself, on the
    // thread that unplugged it; not for the unplugging inside replug(). Must not call back into the bus.
    using UnplugListener = std::function<void (PluggedDevice&)>;
    void setUnplugListener (UnplugListener listener);

    // Returns once every device that has left by itself so far is unplugged, its "remove" event sent.
    // A libusb context must not be closed while that event goes out: umockdev aborts the process when
    // a listener's socket closes under it. Not from an unplug listener.
    void waitForDepartures();

private:
    PluggedDevice& plugLocked (std::shared_ptr<SimulatedZentrak> model, unsigned preferredPort);
    bool unplugLocked (PluggedDevice& device);
    unsigned freePort (unsigned preferred) const;
    unsigned freeDeviceNumber();

    mutable std::mutex lock;
    std::unique_ptr<Testbed> testbed;
    std::vector<std::unique_ptr<PluggedDevice>> pluggings;   // every plugging so far, in order
    static constexpr unsigned maxDeviceNumber = 127;
    unsigned nextDeviceNumber = 2;                           // 1 is the root hub's
    UnplugListener unplugListener;
    std::unique_ptr<JobThread> departures;                   // unplugs devices that left by themselves
};

} // namespace ZentrakSim
