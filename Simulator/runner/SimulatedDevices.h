#pragma once

#include "JobThread.h"

#include <SimulatedUsbBus.h>
#include <SimulatedZentrak.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ZentrakSim
{

// The devices zentrak-sim simulates on its bus: identical models (but for the serial number), each of
// which may be plugged in several times over a run.
//
// Threads: every member function may be called from any thread (the main thread, the timeline's, or
// the bus's when a device leaves by itself). The bus is destroyed first on destruction, so no unplug
// listener runs after that; the timeline must outlive this object.
class SimulatedDevices final
{
public:
    struct Device
    {
        std::shared_ptr<SimulatedZentrak> model;
        std::vector<PluggedDevice*> pluggings;   // in order; the last one is plugged or not
    };

    // replugAfterSeconds: plug a device in again that long after each time it was unplugged.
    SimulatedDevices (Profile profile, Faults faults, JobThread& timeline, std::optional<double> replugAfterSeconds);
    ~SimulatedDevices();

    SimulatedDevices (const SimulatedDevices&) = delete;
    SimulatedDevices& operator= (const SimulatedDevices&) = delete;

    std::size_t add();                 // a new device with the next serial number, not yet plugged; its index
    void plug (std::size_t index);
    void plugAll();                     // those never plugged yet
    void unplug (std::size_t index);

    std::vector<Device> devices() const;

private:
    void replugLater (PluggedDevice& plugging);
    void replug (PluggedDevice& plugging);
    void remember (PluggedDevice& plugging);

    const Profile profile;
    const Faults faults;
    JobThread& timeline;
    const std::optional<double> replugAfterSeconds;

    mutable std::mutex lock;
    std::vector<Device> all;
    std::unique_ptr<SimulatedUsbBus> bus;   // last: destroyed first
};

} // namespace ZentrakSim
