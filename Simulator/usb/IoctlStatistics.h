#pragma once

#include <map>
#include <string>

namespace ZentrakSim
{

// The usbdevfs ioctls one plugged device received, for reports and for tests that prove there is no
// busy loop. Names are usbdevfs's without the prefix ("SUBMITURB"); an ioctl the emulation does not
// implement appears in `unhandled` by name or number and was answered with ENOTTY.
struct IoctlStatistics
{
    unsigned total = 0;
    std::map<std::string, unsigned> byName;
    std::map<std::string, unsigned> unhandled;

    IoctlStatistics& operator+= (const IoctlStatistics& other);
};

} // namespace ZentrakSim
