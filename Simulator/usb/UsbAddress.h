#pragma once

#include <string>

namespace ZentrakSim
{

// Where a simulated device sits: bus, port on the root hub, and the device number the bus gave it.
// A re-plugged device keeps its port and gets a new device number, like a real re-enumeration.
struct UsbAddress
{
    unsigned busNumber = 1;
    unsigned portNumber = 1;
    unsigned deviceNumber = 2;

    std::string portPath() const;   // "1-2": the sysfs name, and libusb's port path
    std::string devicePath() const; // "/devices/usb1/1-2": udev's DEVPATH
    std::string sysPath() const;    // "/sys/devices/usb1/1-2"
    std::string devNode() const;    // "/dev/bus/usb/001/005"
};

} // namespace ZentrakSim
