/*
 * Signals through the fill level of a FIFO: setReapable() drains or fills the pipe, which clients
 * see as writable or not. The constructor creates the node and leaves it full; closing the
 * descriptor and removing the path are separate steps.
 */
#include "PollableDeviceNode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ZentrakSim
{

namespace
{
    void makeFolders (const std::string& path)
    {
        // Creates parents only: "/a/b/c" makes "/a" and "/a/b". Starting at 1 skips the leading
        // slash.
        for (auto slash = path.find ('/', 1); slash != std::string::npos; slash = path.find ('/', slash + 1))
        {
            const std::string folder = path.substr (0, slash);
            if (mkdir (folder.c_str(), 0755) != 0 && errno != EEXIST)
                throw std::runtime_error ("cannot create " + folder + ": " + std::strerror (errno));
        }
    }

    // Root ignores file modes, but not a read-only sysctl: opening it for writing fails with EACCES
    // even for root, just as a node without a udev rule does for a user.
    constexpr const char* unwritableForRoot = "/proc/sys/kernel/osrelease";
}

PollableDeviceNode::PollableDeviceNode (std::string path)
    : realPath (std::move (path))
{
    makeFolders (realPath);
    if (mkfifo (realPath.c_str(), 0666) != 0)
        throw std::runtime_error ("cannot create the device node " + realPath + ": " + std::strerror (errno));

    // O_NONBLOCK lets the loops in setReapable() end with an error on a full or empty pipe instead
    // of blocking.
    descriptor = open (realPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        throw std::runtime_error ("cannot open the device node " + realPath + ": " + std::strerror (errno));

    fcntl (descriptor, F_SETPIPE_SZ, 4096);
    // reapable starts as true, so this call is not skipped as unchanged and fills the pipe.
    setReapable (false);
}

PollableDeviceNode::~PollableDeviceNode()
{
    release();
}

void PollableDeviceNode::release()
{
    if (descriptor >= 0)
        close (descriptor);

    descriptor = -1;
}

void PollableDeviceNode::setReapable (bool somethingToReap)
{
    if (somethingToReap == reapable || descriptor < 0)
        return;

    reapable = somethingToReap;
    std::array<char, 4096> page {};

    if (somethingToReap)
        while (read (descriptor, page.data(), page.size()) > 0) {}
    else
        while (write (descriptor, page.data(), page.size()) > 0) {}
}

void PollableDeviceNode::removeFromFilesystem()
{
    unlink (realPath.c_str());
}

void PollableDeviceNode::refuseOpening (int error)
{
    removeFromFilesystem();
    // For ENOENT the missing path is enough. Otherwise the link takes the name, which must be free
    // first because symlink() does not replace an existing path.
    if (error != ENOENT)
        symlink (unwritableForRoot, realPath.c_str());
}

} // namespace ZentrakSim
