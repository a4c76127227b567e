// Discovery, fed device and configuration descriptors by the fuzzer: each input is the descriptors
// of a device plugged into a simulated bus, which libusb reads and parses as it would a real one.
#include "PreloadedProcess.h"
#include "STM32USBUpdater.h"
#include "SimulatedUsbBus.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
    ZentrakSim::SimulatedUsbBus* bus = nullptr;

    void require (bool condition)
    {
        if (! condition)
            std::abort();
    }
} // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    ZentrakSim::ensurePreloaded (*argc, *argv);
    bus = new ZentrakSim::SimulatedUsbBus();   // lives as long as the process
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto profile = *ZentrakSim::makeProfile ("zentrak");
    profile.rawDescriptors.assign (data, data + size);
    auto& device = bus->plug (std::make_shared<ZentrakSim::SimulatedZentrak> (profile));

    {
        // A new libusb context lists the devices as it starts, so it sees this one at once.
        STM32USBUpdater updater;
        const int change = updater.detectDeviceChange();
        require (change == 0 || change == 1);
        require ((change == 1) == updater.isDeviceDetected());
    }

    bus->unplug (device);
    return 0;
}
