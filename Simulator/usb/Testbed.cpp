#include "Testbed.h"

#include "PreloadedProcess.h"

#include <atomic>
#include <stdexcept>

namespace ZentrakSim
{

namespace
{
    std::atomic<bool> testbedExists { false };

    void throwOnError (GError* error, const std::string& what)
    {
        if (error == nullptr)
            return;

        const std::string message = what + ": " + error->message;
        g_error_free (error);
        throw std::runtime_error (message);
    }
}

Testbed::Testbed()
{
    // umockdev_in_mock_environment() caches its first answer, so it must not be asked before the
    // testbed exists; the preload check below looks at the loaded libraries instead.
    if (! isUmockdevPreloaded())
        throw std::runtime_error ("the umockdev preload (libumockdev-preload.so.0) is not active in this process");

    if (testbedExists.exchange (true))
        throw std::runtime_error ("a umockdev testbed already exists in this process (UMOCKDEV_DIR is process-wide)");

    testbed.reset (umockdev_testbed_new());
}

Testbed::~Testbed()
{
    testbed.reset();
    testbedExists = false;
}

std::string Testbed::rootDirectory() const
{
    gchar* root = umockdev_testbed_get_root_dir (testbed.get());
    std::string result (root);
    g_free (root);
    return result;
}

std::string Testbed::realPath (const std::string& pathInTestbed) const
{
    return rootDirectory() + pathInTestbed;
}

void Testbed::attachIoctl (const std::string& devNode, UMockdevIoctlBase& handler)
{
    GError* error = nullptr;
    umockdev_testbed_attach_ioctl (testbed.get(), devNode.c_str(), &handler, &error);
    throwOnError (error, "cannot attach the ioctl handler to " + devNode);
}

void Testbed::detachIoctl (const std::string& devNode)
{
    GError* error = nullptr;
    umockdev_testbed_detach_ioctl (testbed.get(), devNode.c_str(), &error);
    throwOnError (error, "cannot detach the ioctl handler from " + devNode);
}

void Testbed::addDevice (const std::string& description)
{
    GError* error = nullptr;
    umockdev_testbed_add_from_string (testbed.get(), description.c_str(), &error);
    throwOnError (error, "cannot add a device to the testbed");
}

void Testbed::removeDevice (const std::string& sysPath)
{
    // libusb learns of the removal from the uevent; umockdev reads the event's properties from the
    // device's sysfs entry, so the event has to go out while that entry still exists.
    umockdev_testbed_uevent (testbed.get(), sysPath.c_str(), "remove");
    umockdev_testbed_remove_device (testbed.get(), sysPath.c_str());
}

} // namespace ZentrakSim
