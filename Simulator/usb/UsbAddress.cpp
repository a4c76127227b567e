/*
 * Builds the names of one device from its numbers: the sysfs names follow the port, while
 * devNode() follows the device number and so changes on a re-plug.
 */
#include "UsbAddress.h"

#include <cstdio>

namespace ZentrakSim
{

std::string UsbAddress::portPath() const
{
    return std::to_string (busNumber) + "-" + std::to_string (portNumber);
}

std::string UsbAddress::devicePath() const
{
    return "/devices/usb" + std::to_string (busNumber) + "/" + portPath();
}

std::string UsbAddress::sysPath() const
{
    return "/sys" + devicePath();
}

std::string UsbAddress::devNode() const
{
    char path[32];
    std::snprintf (path, sizeof (path), "/dev/bus/usb/%03u/%03u", busNumber, deviceNumber);
    return path;
}

} // namespace ZentrakSim
