// Discovery, fed device and configuration descriptors by the fuzzer: each input is the descriptors
// of a device plugged into a simulated bus, which libusb reads and parses as it would a real one.
#include "PreloadedProcess.h"
#include "STM32USBUpdater.h"
#include "SimulatedUsbBus.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
    ZentrakSim::SimulatedUsbBus* bus = nullptr;

    /** The descriptors as Linux shows them in sysfs, from which libusb reads them: a device whose
        device descriptor is not one never gets there, and the kernel drops what follows a descriptor
        with an impossible length (libusb counts on that and would walk a zero length for ever). */
    bool asTheKernelShowsThem (std::vector<std::uint8_t>& descriptors)
    {
        constexpr std::size_t deviceDescriptorSize = 18;

        if (descriptors.size() < deviceDescriptorSize || descriptors[0] != deviceDescriptorSize || descriptors[1] != 1)
            return false;

        std::size_t at = deviceDescriptorSize;

        while (at + 2 <= descriptors.size() && descriptors[at] >= 2 && at + descriptors[at] <= descriptors.size())
            at += descriptors[at];

        descriptors.resize (at);
        return true;
    }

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

    if (! asTheKernelShowsThem (profile.rawDescriptors))
        return 0;

    profile.layouts = { "@Internal Flash  /0x08000000/1*1Kg" };   // the bus keeps every model: keep them small
    auto& device = bus->plug (std::make_shared<ZentrakSim::SimulatedZentrak> (profile));

    {
        // A new libusb context lists the devices as it starts, so it sees this one at once.
        STM32USBUpdater updater;
        const int change = updater.detectDeviceChange();
        // A Zentrak without a DFU interface is a change, but is not held.
        require (change == 0 || change == 1);
        require (change == 1 || ! updater.isDeviceDetected());
    }

    bus->unplug (device);
    return 0;
}
