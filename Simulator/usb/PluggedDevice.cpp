/*
 * Stores model and address; the figures come from the emulation, which the bus must set before
 * ioctlStatistics() is called.
 */
#include "PluggedDevice.h"

#include "UsbfsEmulation.h"

namespace ZentrakSim
{

PluggedDevice::PluggedDevice (std::shared_ptr<SimulatedZentrak> model, UsbAddress address)
    : deviceModel (std::move (model)),
      busAddress (address)
{
}

PluggedDevice::~PluggedDevice() = default;

IoctlStatistics PluggedDevice::ioctlStatistics() const
{
    return emulation->statistics();
}

} // namespace ZentrakSim
