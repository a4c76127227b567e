// Discovery, fed device and configuration descriptors by the fuzzer: each input is the descriptors
// of a device plugged into a simulated bus, which libusb reads and parses as it would a real one.
#include "PreloadedProcess.h"
#include "STM32USBUpdater.h"
#include "SimulatedUsbBus.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
    ZentrakSim::SimulatedUsbBus* bus = nullptr;

    /** The descriptors as Linux shows them in sysfs, from which libusb reads them. The kernel does
        not enumerate a device whose device descriptor is not one, or whose first configuration does
        not start with a configuration descriptor of at least 9 bytes; it keeps at most eight
        configurations, counts only those the device sent, and drops what follows a descriptor with
        an impossible length (libusb counts on that and would walk a zero length for ever). */
    bool asTheKernelShowsThem (std::vector<std::uint8_t>& descriptors)
    {
        constexpr std::size_t deviceDescriptorSize = 18;
        constexpr std::uint8_t configurationType = 2, configurationSize = 9, mostConfigurations = 8;
        constexpr std::size_t numConfigurationsAt = 17;

        if (descriptors.size() < deviceDescriptorSize || descriptors[0] != deviceDescriptorSize || descriptors[1] != 1)
            return false;

        std::size_t at = deviceDescriptorSize;
        std::uint8_t configurations = 0;
        bool longConfigurationDescriptor = false;

        while (at + 2 <= descriptors.size() && descriptors[at] >= 2 && at + descriptors[at] <= descriptors.size())
        {
            const auto length = descriptors[at];
            const bool isConfiguration = descriptors[at + 1] == configurationType;

            if (at == deviceDescriptorSize && ! (isConfiguration && length >= configurationSize))
                return false;

            if (isConfiguration)
            {
                if (configurations == mostConfigurations)
                    break;

                ++configurations;
                longConfigurationDescriptor |= length > configurationSize;
            }

            at += length;
        }

        // libusb 1.0.26 looks for the next configuration from the ninth byte of a configuration
        // descriptor on, not from its end, so the extra bytes of a longer one can hold a zero length
        // it then loops on for ever inside libusb_init(). That is the library's, before the program
        // sees any device: such devices are left out rather than found again on every run.
        if (configurations > 1 && longConfigurationDescriptor)
            return false;

        descriptors.resize (at);
        descriptors[numConfigurationsAt] = std::min (descriptors[numConfigurationsAt], configurations);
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
