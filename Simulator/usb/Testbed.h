#pragma once

#include "GObjectRef.h"

#include <umockdev.h>

#include <string>

namespace ZentrakSim
{

// umockdev's testbed: the fake sysfs and /dev tree that every process started under the umockdev
// preload sees instead of the real ones. Creating it sets UMOCKDEV_DIR for this process and for the
// children it starts later, so it must exist before anyone calls libusb_init. umockdev keeps that
// variable process-wide, hence at most one Testbed per process at a time (a second one throws).
//
// Not thread-safe: SimulatedUsbBus serialises every call under its own lock.
class Testbed final
{
public:
    Testbed();    // throws std::runtime_error without the preload or when another Testbed exists
    ~Testbed();

    Testbed (const Testbed&) = delete;
    Testbed& operator= (const Testbed&) = delete;

    std::string rootDirectory() const;
    std::string realPath (const std::string& pathInTestbed) const;   // "/dev/bus/usb/001/002" -> root + that

    void attachIoctl (const std::string& devNode, UMockdevIoctlBase& handler);
    void detachIoctl (const std::string& devNode);
    void addDevice (const std::string& description);   // umockdev's text format; sends the "add" uevent
    void removeDevice (const std::string& sysPath);    // "remove" uevent first, then the sysfs entry

private:
    GObjectRef<UMockdevTestbed> testbed;
};

} // namespace ZentrakSim
