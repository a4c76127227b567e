#pragma once

#include "IoctlStatistics.h"
#include "UsbAddress.h"

#include <SimulatedZentrak.h>

#include <atomic>
#include <memory>

namespace ZentrakSim
{

class UsbfsEmulation;

// One plugging of a simulated device: the model and where it sits on the bus. Unplugging keeps this
// object (so its model and figures can still be inspected); plugging the same model in again makes a
// new PluggedDevice with a new device number. Owned by SimulatedUsbBus, valid as long as the bus.
// Thread-safe.
class PluggedDevice final
{
public:
    PluggedDevice (std::shared_ptr<SimulatedZentrak> model, UsbAddress address);
    ~PluggedDevice();

    PluggedDevice (const PluggedDevice&) = delete;
    PluggedDevice& operator= (const PluggedDevice&) = delete;

    SimulatedZentrak& model() const { return *deviceModel; }
    const std::shared_ptr<SimulatedZentrak>& sharedModel() const { return deviceModel; }
    const UsbAddress& address() const { return busAddress; }

    // False once unplugged, by the bus or because the device left by itself; in the latter case
    // it turns false a moment after the request that made the device leave has completed.
    bool isPlugged() const { return plugged; }

    IoctlStatistics ioctlStatistics() const;

private:
    friend class SimulatedUsbBus;

    const std::shared_ptr<SimulatedZentrak> deviceModel;
    const UsbAddress busAddress;
    std::shared_ptr<UsbfsEmulation> emulation;   // set once by the bus while plugging
    std::atomic<bool> plugged { false };
};

} // namespace ZentrakSim
