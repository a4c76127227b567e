#pragma once

#include <string>

namespace ZentrakSim
{

// The /dev node of a simulated device, made a FIFO so that poll() on a client's fd means something.
// umockdev's default node is an empty regular file, which poll() always reports ready: libusb then
// spins on REAPURBNDELAY while a transfer is pending. usbfs reports a reapable URB as POLLOUT, and a
// pipe is writable exactly when it is not full: the node keeps its one-page pipe full while nothing
// can be reaped and drains it when something can. Clients open the FIFO read-write, which never
// blocks; the node keeps its own descriptor open so the pipe and its contents outlive every client,
// until release().
//
// Callers serialise access (UsbfsEmulation calls it under its lock).
class PollableDeviceNode final
{
public:
    explicit PollableDeviceNode (std::string realPath);   // creates the FIFO (and its folders); throws on failure
    ~PollableDeviceNode();                                // closes the descriptor if still open; removal is up to removeFromFilesystem()

    PollableDeviceNode (const PollableDeviceNode&) = delete;
    PollableDeviceNode& operator= (const PollableDeviceNode&) = delete;

    void setReapable (bool somethingToReap);

    // An unplugged device's node vanishes while stale clients may still hold it open.
    void removeFromFilesystem();

    // The node can no longer be opened: opening fails with `error` (EACCES: a missing udev rule; ENOENT:
    // no node). Other errors are not possible for a root process; they fall back to EACCES.
    void refuseOpening (int error);

    // Closes the node's own descriptor for good, once its pipe can never change again (the device is
    // off the bus and nothing is left to reap); setReapable() does nothing after it.
    void release();

private:
    std::string realPath;
    int descriptor = -1;
    bool reapable = true;
};

} // namespace ZentrakSim
