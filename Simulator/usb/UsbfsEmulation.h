#pragma once

#include "GObjectRef.h"
#include "IoctlStatistics.h"
#include "PollableDeviceNode.h"

#include <SimulatedZentrak.h>

#include <umockdev.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ZentrakSim
{

// The kernel's usbdevfs for one plugging of a device: answers the ioctls that libusb sends on the
// device's fd. umockdev delivers them one at a time, each with the client (an fd opened by some
// process) it came from. Control transfers go to the model; the device has no endpoint but 0.
//
// URBs complete at once (or never, when the model does not answer, or after the time the model holds
// its reply, on a thread of timers) and wait per client until that client reaps them; the node's pipe tells clients' poll() whether anything can be reaped.
//
// An interface is claimed by one client at a time, as usbdevfs claims it for one open file: another
// client's claim is refused with EBUSY until the holder releases it or goes.
//
// Once the device is off the bus (unplugged by the bus, or it left by itself) every ioctl fails with
// ENODEV, except that URBs already completed can still be reaped and pending ones complete with
// -ESHUTDOWN, as usbdevfs does after a disconnect.
//
// Threads: ioctls and client notifications arrive on umockdev's worker thread; disconnect(),
// refuseOpening() and statistics() may be called from any thread. All state is under `lock`, which
// is also held across calls into the model (the model never calls out).
class UsbfsEmulation final : public std::enable_shared_from_this<UsbfsEmulation>
{
public:
    // Called on the worker thread, under the lock, when the model leaves the bus by itself: it must
    // only hand the unplugging on to another thread.
    using DepartureHandler = std::function<void()>;

    // devNode names the device in the one line logged to stderr for each kind of unhandled ioctl.
    static std::shared_ptr<UsbfsEmulation> create (std::shared_ptr<SimulatedZentrak> model,
                                                   const std::string& devNode,
                                                   const std::string& nodeRealPath,
                                                   DepartureHandler leftBusByItself);
    ~UsbfsEmulation();

    // A new umockdev ioctl handler that forwards to this emulation and keeps it alive as long as the
    // handler lives (umockdev keeps handlers alive while clients are connected).
    GObjectRef<UMockdevIoctlBase> createIoctlHandler();

    void refuseOpening (int error);
    void disconnect();
    IoctlStatistics statistics() const;

private:
    struct Urb
    {
        GObjectRef<UMockdevIoctlData> urb;      // the client's struct usbdevfs_urb, copied to this side
        GObjectRef<UMockdevIoctlData> buffer;   // its buffer: the setup packet, then the data stage
        int status = 0;
        std::vector<std::uint8_t> inData;
        int actualLength = 0;
        std::uint64_t heldId = 0;   // a reply the device holds back for a while; 0: none
    };

    struct ClientUrbs
    {
        std::deque<Urb> pending;
        std::deque<Urb> completed;
    };

    struct IoctlResult
    {
        long value = 0;
        int error = 0;
    };

    UsbfsEmulation (std::shared_ptr<SimulatedZentrak> model, const std::string& devNode,
                    const std::string& nodeRealPath, DepartureHandler leftBusByItself);

    static gboolean onIoctl (UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static void onClientConnected (UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static void onClientGone (gpointer self, GObject* client);

    IoctlResult handle (UMockdevIoctlClient& client, unsigned long request);
    IoctlResult submitUrb (ClientUrbs& urbs, UMockdevIoctlData& argument);
    IoctlResult reapUrb (ClientUrbs& urbs, UMockdevIoctlData& argument);
    IoctlResult discardUrb (ClientUrbs& urbs, UMockdevIoctlData& argument);
    IoctlResult claimInterface (UMockdevIoctlClient& client, UMockdevIoctlData& argument);
    IoctlResult releaseInterface (UMockdevIoctlClient& client, UMockdevIoctlData& argument);
    IoctlResult setInterface (UMockdevIoctlData& argument);
    IoctlResult disconnectClaim (UMockdevIoctlClient& client, UMockdevIoctlData& argument);
    int claimFor (UMockdevIoctlClient& client, unsigned interfaceNumber);
    IoctlResult setConfiguration (UMockdevIoctlData& argument);
    IoctlResult getCapabilities (UMockdevIoctlData& argument);

    void goOffBus();
    void updateReadiness();
    void completeHeld (std::uint64_t heldId);
    static void endUnanswered (Urb& urb, int status);

    const std::shared_ptr<SimulatedZentrak> model;
    const std::string devNode;
    const DepartureHandler leftBusByItself;

    mutable std::mutex lock;
    PollableDeviceNode node;
    std::map<UMockdevIoctlClient*, ClientUrbs> clients;   // an entry lives until its client is finalised
    std::map<unsigned, UMockdevIoctlClient*> claimedBy;   // interface number: the client holding it
    bool offBus = false;
    std::uint64_t lastHeldId = 0;
    IoctlStatistics counts;
};

} // namespace ZentrakSim
