#pragma once

#include "UsbAddress.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ZentrakSim
{

// The sysfs entry that makes libusb see a device, in umockdev's text format. libusb reads the
// descriptors from the "descriptors" attribute (device descriptor, then the whole configuration) and
// trusts its length over wTotalLength; it skips a device without DEVNAME or DEVTYPE=usb_device and
// needs bConfigurationValue for the active configuration. There is no N: line: the device node is
// the FIFO that PollableDeviceNode makes.
std::string sysfsEntry (const UsbAddress& address, const std::vector<std::uint8_t>& descriptors, const std::string& serialNumber);

} // namespace ZentrakSim
