#pragma once

// The USB descriptors of one simulated ROM: what its profile says, bent by its descriptor faults
// (no DFU interface, the DFU interface numbered 1, protocol 1, broken layout strings).

#include "Faults.h"
#include "Profiles.h"

#include <algorithm>

namespace ZentrakSim
{

// bDescriptorType values (USB 2.0 table 9-5; 0x21 the DFU functional descriptor, DFU 1.1 4.1.3).
enum DescriptorType : std::uint8_t { DT_DEVICE = 1, DT_CONFIG = 2, DT_STRING = 3, DT_INTERFACE = 4, DT_DFU_FUNCTIONAL = 0x21 };

class UsbDescriptors final
{
public:
    UsbDescriptors (const Profile& p, const Faults& f) : profile (p), faults (f) {}

    unsigned dfuInterface() const { return faults.dfuInterfaceOne ? 1u : 0u; }
    unsigned interfaceCount() const { return faults.dfuInterfaceOne ? 2u : 1u; }
    unsigned altSettingCount() const { return static_cast<unsigned> (std::max<std::size_t> (1, profile.layouts.size())); }

    std::vector<std::uint8_t> deviceDescriptor() const;
    std::vector<std::uint8_t> functionalDescriptor() const;
    std::vector<std::uint8_t> configurationDescriptor() const;
    // Index 0 the language ids, 1..3 manufacturer, product, serial, 4.. the alt settings' layouts.
    std::optional<std::vector<std::uint8_t>> stringDescriptor (unsigned index) const;

private:
    const Profile& profile;
    const Faults& faults;
};

} // namespace ZentrakSim
