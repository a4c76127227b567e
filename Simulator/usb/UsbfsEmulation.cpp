/*
 * Plays the kernel's side of usbdevfs for one plugged device. An ioctl enters through onIoctl(),
 * which takes the lock, lets handle() pick the answer and completes the request once the lock is
 * released. A submitted URB goes to its client's completed queue, either directly or by way of the
 * pending queue, and leaves through reapUrb(), which fills in the client's copy. Whoever changes a
 * completed queue calls updateReadiness() afterwards, or poll() would report the wrong state.
 * goOffBus() is final: it ends the pending URBs, and nothing sets offBus back.
 */
#include "UsbfsEmulation.h"

#include "JobThread.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace ZentrakSim
{

namespace
{
    // A control URB's buffer starts with these bytes; the data stage begins right behind them, at
    // index 8, in both directions.
    constexpr std::size_t setupPacketSize = 8;

    std::string ioctlName (unsigned long request)
    {
        switch (request)
        {
            case USBDEVFS_CONTROL:           return "CONTROL";
            case USBDEVFS_BULK:              return "BULK";
            case USBDEVFS_RESETEP:           return "RESETEP";
            case USBDEVFS_SETINTERFACE:      return "SETINTERFACE";
            case USBDEVFS_SETCONFIGURATION:  return "SETCONFIGURATION";
            case USBDEVFS_GETDRIVER:         return "GETDRIVER";
            case USBDEVFS_SUBMITURB:         return "SUBMITURB";
            case USBDEVFS_DISCARDURB:        return "DISCARDURB";
            case USBDEVFS_REAPURB:           return "REAPURB";
            case USBDEVFS_REAPURBNDELAY:     return "REAPURBNDELAY";
            case USBDEVFS_DISCSIGNAL:        return "DISCSIGNAL";
            case USBDEVFS_CLAIMINTERFACE:    return "CLAIMINTERFACE";
            case USBDEVFS_RELEASEINTERFACE:  return "RELEASEINTERFACE";
            case USBDEVFS_CONNECTINFO:       return "CONNECTINFO";
            case USBDEVFS_IOCTL:             return "IOCTL";
            case USBDEVFS_HUB_PORTINFO:      return "HUB_PORTINFO";
            case USBDEVFS_RESET:             return "RESET";
            case USBDEVFS_CLEAR_HALT:        return "CLEAR_HALT";
            case USBDEVFS_DISCONNECT:        return "DISCONNECT";
            case USBDEVFS_CONNECT:           return "CONNECT";
            case USBDEVFS_CLAIM_PORT:        return "CLAIM_PORT";
            case USBDEVFS_RELEASE_PORT:      return "RELEASE_PORT";
            case USBDEVFS_GET_CAPABILITIES:  return "GET_CAPABILITIES";
            case USBDEVFS_DISCONNECT_CLAIM:  return "DISCONNECT_CLAIM";
            case USBDEVFS_ALLOC_STREAMS:     return "ALLOC_STREAMS";
            case USBDEVFS_FREE_STREAMS:      return "FREE_STREAMS";
            case USBDEVFS_DROP_PRIVILEGES:   return "DROP_PRIVILEGES";
            case USBDEVFS_GET_SPEED:         return "GET_SPEED";
            default: break;
        }

        // An unknown request is named by its number, so each one still gets its own statistics
        // entry. Even 16 hex digits with the prefix and the terminator take only 19 characters.
        char number[24];
        std::snprintf (number, sizeof (number), "0x%08lx", request);
        return number;
    }

    // A copy of client memory that the argument points to at `offset`; written back on completion.
    GObjectRef<UMockdevIoctlData> resolve (UMockdevIoctlData& data, std::size_t offset, std::size_t length)
    {
        return GObjectRef<UMockdevIoctlData> (umockdev_ioctl_data_resolve (&data, offset, length, nullptr));
    }

    // Completes the replies that devices hold back; one for every device, as they are rare.
    JobThread& heldReplies()
    {
        // Created when the first reply is held back, then shared by all emulations. Its jobs
        // therefore hold only weak references to the emulation they belong to.
        static JobThread thread (JobThread::OnStop::drop);
        return thread;
    }

    // Passes a failed resolve() on as null, which callers check before use. The pointer is
    // borrowed: it is valid only while the reference behind it lives.
    template <typename T>
    T* resolvedAs (const GObjectRef<UMockdevIoctlData>& data)
    {
        return data != nullptr ? reinterpret_cast<T*> (data->data) : nullptr;
    }
}

std::shared_ptr<UsbfsEmulation> UsbfsEmulation::create (std::shared_ptr<SimulatedZentrak> model,
                                                        const std::string& devNode,
                                                        const std::string& nodeRealPath,
                                                        DepartureHandler leftBusByItself)
{
    // The constructor is private, so std::make_shared cannot reach it. The object must be owned by
    // a shared_ptr from the start, because shared_from_this() and weak_from_this() are used later.
    return std::shared_ptr<UsbfsEmulation> (new UsbfsEmulation (std::move (model), devNode, nodeRealPath, std::move (leftBusByItself)));
}

UsbfsEmulation::UsbfsEmulation (std::shared_ptr<SimulatedZentrak> deviceModel,
                                const std::string& deviceNode,
                                const std::string& nodeRealPath,
                                DepartureHandler departureHandler)
    : model (std::move (deviceModel)),
      devNode (deviceNode),
      leftBusByItself (std::move (departureHandler)),
      node (nodeRealPath)
{
}

UsbfsEmulation::~UsbfsEmulation()
{
    // The last ioctl or client may have ended on umockdev's worker thread, ordered before this only by
    // GLib's reference counting, which ThreadSanitizer cannot see. Taking the lock makes the order
    // visible: everything the worker did under it happens before the members are destroyed.
    const std::lock_guard<std::mutex> guard (lock);
}

GObjectRef<UMockdevIoctlBase> UsbfsEmulation::createIoctlHandler()
{
    GObjectRef<UMockdevIoctlBase> handler (umockdev_ioctl_base_new());

    // The handler owns this heap-allocated shared_ptr and deletes it when the signal connection
    // goes. That also keeps the plain `this` passed to the second signal valid, so the two
    // connections belong together.
    auto* keepAlive = new std::shared_ptr<UsbfsEmulation> (shared_from_this());
    g_signal_connect_data (handler.get(), "handle-ioctl", G_CALLBACK (&UsbfsEmulation::onIoctl), keepAlive,
                           [] (gpointer data, GClosure*) { delete static_cast<std::shared_ptr<UsbfsEmulation>*> (data); },
                           GConnectFlags (0));
    g_signal_connect (handler.get(), "client-connected", G_CALLBACK (&UsbfsEmulation::onClientConnected), this);
    return handler;
}

void UsbfsEmulation::refuseOpening (int error)
{
    const std::lock_guard<std::mutex> guard (lock);
    node.refuseOpening (error);
}

// Does not call leftBusByItself: the caller already knows. For a device that has left by itself
// this changes nothing, as goOffBus() returns early.
void UsbfsEmulation::disconnect()
{
    const std::lock_guard<std::mutex> guard (lock);
    goOffBus();
}

IoctlStatistics UsbfsEmulation::statistics() const
{
    const std::lock_guard<std::mutex> guard (lock);
    // Returns a copy made under the lock, so the counters in it belong together even while ioctls
    // keep arriving.
    return counts;
}

//==============================================================================
gboolean UsbfsEmulation::onIoctl (UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    // Here `self` points to the heap-allocated shared_ptr, hence two dereferences; the client
    // callbacks below get the plain object pointer instead.
    auto& emulation = **static_cast<std::shared_ptr<UsbfsEmulation>*> (self);
    IoctlResult result;
    {
        const std::lock_guard<std::mutex> guard (emulation.lock);
        // Comparing before and after reports a departure exactly once, for the ioctl that caused
        // it. Later ioctls find the device already off the bus, and so does the first one after
        // disconnect().
        const bool wasOnBus = ! emulation.offBus;
        result = emulation.handle (*client, umockdev_ioctl_client_get_request (client));
        if (wasOnBus && emulation.offBus)
            emulation.leftBusByItself();
    }
    // Completing hands the result back to the client; umockdev may do that on this very call stack.
    umockdev_ioctl_client_complete (client, result.value, result.error);
    // Marks the ioctl as handled, also when the answer is an error.
    return TRUE;
}

void UsbfsEmulation::onClientConnected (UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    // umockdev drops a client when its fd is closed (or its process ends); the weak reference tells us.
    g_object_weak_ref (G_OBJECT (client), &UsbfsEmulation::onClientGone, self);
}

void UsbfsEmulation::onClientGone (gpointer self, GObject* client)
{
    // Whatever the client left unreaped is gone with it, and what it claimed is free, as in usbdevfs.
    auto& emulation = *static_cast<UsbfsEmulation*> (self);
    const std::lock_guard<std::mutex> guard (emulation.lock);
    // The client is being finalised, so the pointer serves only as a key and must not be
    // dereferenced. Both maps have to forget it, since a later client may be allocated at the same
    // address and would inherit its URBs and claims.
    auto* const gone = reinterpret_cast<UMockdevIoctlClient*> (client);
    emulation.clients.erase (gone);
    for (auto claim = emulation.claimedBy.begin(); claim != emulation.claimedBy.end();)
        claim = claim->second == gone ? emulation.claimedBy.erase (claim) : std::next (claim);
    // The client may have been the only one with something to reap; without this the pipe would
    // stay readable for nobody.
    emulation.updateReadiness();
}

//==============================================================================
UsbfsEmulation::IoctlResult UsbfsEmulation::handle (UMockdevIoctlClient& client, unsigned long request)
{
    ++counts.total;
    ++counts.byName[ioctlName (request)];

    UMockdevIoctlData& argument = *umockdev_ioctl_client_get_arg (&client);
    // The first ioctl of a client creates its entry. The reference stays valid during the call,
    // because map nodes do not move.
    ClientUrbs& urbs = clients[&client];

    // Comes before the off-bus check so that URBs completed before or by the disconnect can still
    // be collected.
    if (request == USBDEVFS_REAPURBNDELAY)
        return reapUrb (urbs, argument);

    if (offBus)
        return { -1, ENODEV };

    // An empty result means success: value 0, error 0. CLEAR_HALT and RESETEP succeed without
    // reaching the model.
    switch (request)
    {
        case USBDEVFS_SUBMITURB:          return submitUrb (urbs, argument);
        case USBDEVFS_DISCARDURB:         return discardUrb (urbs, argument);
        case USBDEVFS_GET_CAPABILITIES:   return getCapabilities (argument);
        case USBDEVFS_CLAIMINTERFACE:     return claimInterface (client, argument);
        case USBDEVFS_RELEASEINTERFACE:   return releaseInterface (client, argument);
        case USBDEVFS_DISCONNECT_CLAIM:   return disconnectClaim (client, argument);
        case USBDEVFS_SETINTERFACE:       return setInterface (argument);
        case USBDEVFS_SETCONFIGURATION:   return setConfiguration (argument);
        case USBDEVFS_RESET:              model->busReset(); return {};
        case USBDEVFS_CLEAR_HALT:         return {};
        case USBDEVFS_RESETEP:            return {};
        case USBDEVFS_GETDRIVER:          return { -1, ENODATA };   // no kernel driver is bound
        case USBDEVFS_IOCTL:              return { -1, ENODATA };
        default: break;
    }

    // The count goes up each time, but only the first occurrence of a name is logged: three equal
    // requests give a count of 3 and one line.
    if (++counts.unhandled[ioctlName (request)] == 1)
        std::fprintf (stderr, "simulated device %s: usbdevfs ioctl %s is not emulated, answered ENOTTY\n",
                      devNode.c_str(), ioctlName (request).c_str());
    return { -1, ENOTTY };
}

UsbfsEmulation::IoctlResult UsbfsEmulation::submitUrb (ClientUrbs& urbs, UMockdevIoctlData& argument)
{
    Urb urb;
    urb.urb = resolve (argument, 0, sizeof (usbdevfs_urb));
    auto* request = resolvedAs<usbdevfs_urb> (urb.urb);
    if (request == nullptr)
        return { -1, EFAULT };

    // The mask drops the direction bit: 0x00 and 0x80 both mean endpoint 0, while 0x81 leaves 1
    // and is refused.
    if (request->type != USBDEVFS_URB_TYPE_CONTROL || (request->endpoint & 0x7f) != 0)
        return { -1, ENOENT };   // the device has no other endpoint

    // The cast keeps the comparison signed, so a negative length is refused too. Compared as
    // std::size_t it would become huge and pass.
    if (request->buffer_length < int (setupPacketSize))
        return { -1, EINVAL };

    // Resolved relative to our copy of the URB, whose buffer field holds the client's pointer.
    urb.buffer = resolve (*urb.urb, offsetof (usbdevfs_urb, buffer), std::size_t (request->buffer_length));
    if (urb.buffer == nullptr)
        return { -1, EFAULT };

    const std::uint8_t* bytes = urb.buffer->data;
    const SetupPacket setup = SetupPacket::fromBytes (bytes);
    // The announced data stage must fit behind the setup packet: wLength 64 needs 72 bytes, so a
    // 64-byte buffer is refused. reapUrb() relies on this when it copies the reply in.
    if (setupPacketSize + setup.wLength > std::size_t (request->buffer_length))
        return { -1, EINVAL };

    // Bit 7 of bmRequestType gives the direction. Only for host-to-device transfers does the
    // buffer already hold data for the model.
    const bool deviceToHost = (setup.bmRequestType & 0x80) != 0;
    const ControlReply reply = deviceToHost ? model->handleControl (setup, nullptr, 0)
                                            : model->handleControl (setup, bytes + setupPacketSize, setup.wLength);

    // From here on the submission itself succeeds. A stall or an unplug shows up only in the URB's
    // status when it is reaped, as with a real asynchronous transfer.
    switch (reply.outcome)
    {
        case ControlOutcome::NoAnswer:
            // Stays pending until the client discards it or the device leaves the bus. Nothing
            // became reapable, so readiness is unchanged.
            urbs.pending.push_back (std::move (urb));
            return {};

        case ControlOutcome::Stall:
            urb.status = -EPIPE;
            break;

        case ControlOutcome::Unplug:
            urb.status = -ESHUTDOWN;
            break;

        case ControlOutcome::Ack:
            // Cuts the reply to what the host asked for: 18 bytes for a wLength of 8 leave 8, and
            // actualLength is 8 as well. The setup packet is not counted. A host-to-device
            // transfer reports its full wLength as taken.
            urb.inData.assign (reply.data.begin(), reply.data.begin() + std::min<std::size_t> (reply.data.size(), setup.wLength));
            urb.actualLength = deviceToHost ? int (urb.inData.size()) : int (setup.wLength);
            if (reply.heldMs > 0)
            {
                // Incremented before use, so the first id is 1 and 0 remains free to mean that no
                // reply is held.
                urb.heldId = ++lastHeldId;
                // Scheduled before the URB is queued, yet even a very short delay cannot miss it:
                // completeHeld() needs the lock, which onIoctl() holds until this submission is
                // done. The weak reference lets the emulation die while a timer is still running.
                // A heldMs of 250 is passed as 0.25.
                heldReplies().after (reply.heldMs / 1000.0, [emulation = weak_from_this(), id = urb.heldId]
                {
                    if (const auto self = emulation.lock())
                        self->completeHeld (id);
                });
                // The result is already filled in; only the move to the completed queue is still
                // to come.
                urbs.pending.push_back (std::move (urb));
                return {};
            }
            break;
    }

    // Must be queued before goOffBus(). That way the URB keeps its own status, and the node is not
    // released for having nothing left to reap while this one is still to come.
    urbs.completed.push_back (std::move (urb));
    if (reply.outcome == ControlOutcome::Unplug || reply.leaveBusAfter)
        goOffBus();

    updateReadiness();
    return {};
}

UsbfsEmulation::IoctlResult UsbfsEmulation::reapUrb (ClientUrbs& urbs, UMockdevIoctlData& argument)
{
    // EAGAIN tells the client to poll again; once the device is off the bus nothing more will
    // arrive, so ENODEV ends the waiting.
    if (urbs.completed.empty())
        return { -1, offBus ? ENODEV : EAGAIN };

    // Oldest completion first. The URB is moved out before the pop, as its memory references are
    // needed until the end of this method.
    Urb urb = std::move (urbs.completed.front());
    urbs.completed.pop_front();
    updateReadiness();

    auto* reaped = resolvedAs<usbdevfs_urb> (urb.urb);
    // Writes behind the setup packet, which stays as the client sent it. The copy fits because
    // submitUrb() limited inData to wLength and checked wLength against the buffer. A stalled or
    // discarded URB has no data, so nothing is copied.
    std::copy (urb.inData.begin(), urb.inData.end(), urb.buffer->data + setupPacketSize);
    reaped->status = urb.status;
    reaped->actual_length = urb.actualLength;

    // The argument points to the client's `struct usbdevfs_urb*`; it must end up pointing to the
    // client's own URB, which umockdev arranges when our copy of that URB is set as the pointee.
    const auto urbPointer = resolve (argument, 0, sizeof (void*));
    if (urbPointer == nullptr)
        return { -1, EFAULT };

    umockdev_ioctl_data_set_ptr (urbPointer.get(), 0, urb.urb.get());
    return {};
}

UsbfsEmulation::IoctlResult UsbfsEmulation::discardUrb (ClientUrbs& urbs, UMockdevIoctlData& argument)
{
    // The argument value is itself the address of the client's URB, so there is nothing to
    // resolve. It is matched against the address that each pending copy was taken from.
    const auto clientAddress = *reinterpret_cast<const gulong*> (argument.data);
    const auto found = std::find_if (urbs.pending.begin(), urbs.pending.end(),
                                     [clientAddress] (const Urb& urb) { return urb.urb->client_addr == clientAddress; });
    // Also the answer for a URB that completed just before the discard; that one keeps its result
    // and is reaped as usual.
    if (found == urbs.pending.end())
        return { -1, EINVAL };

    // Discarding does not drop the URB: it completes with -ENOENT, and the client still has to
    // reap it. It is moved out before the erase, which invalidates `found`.
    endUnanswered (*found, -ENOENT);
    urbs.completed.push_back (std::move (*found));
    urbs.pending.erase (found);
    updateReadiness();
    return {};
}

UsbfsEmulation::IoctlResult UsbfsEmulation::getCapabilities (UMockdevIoctlData& argument)
{
    // The capability for reaping after a disconnect matches handle(), which serves REAPURBNDELAY
    // even when the device is off the bus.
    const auto capabilities = resolve (argument, 0, sizeof (std::uint32_t));
    if (capabilities == nullptr)
        return { -1, EFAULT };

    *resolvedAs<std::uint32_t> (capabilities) = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION
                                              | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER
                                              | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
    return {};
}

UsbfsEmulation::IoctlResult UsbfsEmulation::claimInterface (UMockdevIoctlClient& client, UMockdevIoctlData& argument)
{
    const auto interfaceNumber = resolve (argument, 0, sizeof (unsigned int));
    if (interfaceNumber == nullptr)
        return { -1, EFAULT };

    // claimFor() returns 0 or a positive errno value; the client sees the errno value together
    // with a result of -1.
    const int error = claimFor (client, *resolvedAs<unsigned int> (interfaceNumber));
    return { error != 0 ? -1 : 0, error };
}

UsbfsEmulation::IoctlResult UsbfsEmulation::releaseInterface (UMockdevIoctlClient& client, UMockdevIoctlData& argument)
{
    const auto interfaceNumber = resolve (argument, 0, sizeof (unsigned int));
    if (interfaceNumber == nullptr)
        return { -1, EFAULT };

    const unsigned number = *resolvedAs<unsigned int> (interfaceNumber);
    // An error from the model takes precedence. Only when it agrees is the claim looked up, and
    // another client's claim is left in place.
    int error = model->releaseInterface (number);
    if (error == 0)
    {
        // usbdevfs refuses to release what this file has not claimed.
        const auto claim = claimedBy.find (number);
        if (claim != claimedBy.end() && claim->second == &client)
            claimedBy.erase (claim);
        else
            error = EINVAL;
    }
    return { error != 0 ? -1 : 0, error };
}

UsbfsEmulation::IoctlResult UsbfsEmulation::disconnectClaim (UMockdevIoctlClient& client, UMockdevIoctlData& argument)
{
    const auto request = resolve (argument, 0, sizeof (usbdevfs_disconnect_claim));
    if (request == nullptr)
        return { -1, EFAULT };

    // usbdevfs answers an unknown interface here with EINVAL rather than CLAIMINTERFACE's ENOENT.
    const int error = claimFor (client, resolvedAs<usbdevfs_disconnect_claim> (request)->interface);
    return { error != 0 ? -1 : 0, error == ENOENT ? EINVAL : error };
}

int UsbfsEmulation::claimFor (UMockdevIoctlClient& client, unsigned interfaceNumber)
{
    // The model decides first, so an interface it refuses never enters claimedBy.
    if (const int error = model->claimInterface (interfaceNumber); error != 0)
        return error;

    // Claimed again by its holder it stays claimed, as in usbdevfs.
    const auto [claim, isNew] = claimedBy.try_emplace (interfaceNumber, &client);
    return isNew || claim->second == &client ? 0 : EBUSY;
}

UsbfsEmulation::IoctlResult UsbfsEmulation::setInterface (UMockdevIoctlData& argument)
{
    const auto request = resolve (argument, 0, sizeof (usbdevfs_setinterface));
    if (request == nullptr)
        return { -1, EFAULT };

    const auto* setting = resolvedAs<usbdevfs_setinterface> (request);
    // The model judges both numbers, and its errno value goes to the client unchanged.
    const int error = model->setInterface (setting->interface, setting->altsetting);
    return { error != 0 ? -1 : 0, error };
}

UsbfsEmulation::IoctlResult UsbfsEmulation::setConfiguration (UMockdevIoctlData& argument)
{
    const auto configuration = resolve (argument, 0, sizeof (int));
    if (configuration == nullptr)
        return { -1, EFAULT };

    const int error = model->setConfiguration (*resolvedAs<int> (configuration));
    return { error != 0 ? -1 : 0, error };
}

//==============================================================================
void UsbfsEmulation::goOffBus()
{
    // Reached from disconnect() as well as from submitUrb(); the second arrival must not touch the
    // node again. The caller holds the lock.
    if (offBus)
        return;

    // Set before updateReadiness() runs, which releases the node only when it sees this flag.
    offBus = true;
    for (auto& [client, urbs] : clients)
    {
        // Clients blocked on an unanswered or held transfer get it back with -ESHUTDOWN. The
        // elements are only moved from here and cleared afterwards, so the loop's iterators stay
        // valid.
        for (auto& urb : urbs.pending)
        {
            endUnanswered (urb, -ESHUTDOWN);
            urbs.completed.push_back (std::move (urb));
        }
        urbs.pending.clear();
    }
    node.removeFromFilesystem();
    updateReadiness();
}

void UsbfsEmulation::completeHeld (std::uint64_t heldId)
{
    // Not found when the client discarded it meanwhile, went away, or the device left the bus.
    const std::lock_guard<std::mutex> guard (lock);
    // Ids are unique across all clients, so the first match is the only one. Status and data were
    // set at submission and are not changed here.
    for (auto& [client, urbs] : clients)
    {
        const auto held = std::find_if (urbs.pending.begin(), urbs.pending.end(),
                                        [heldId] (const Urb& urb) { return urb.heldId == heldId; });
        if (held != urbs.pending.end())
        {
            urbs.completed.push_back (std::move (*held));
            urbs.pending.erase (held);
            updateReadiness();
            return;
        }
    }
}

void UsbfsEmulation::endUnanswered (Urb& urb, int status)
{
    // A held reply never reached the host: nothing of it arrives.
    urb.status = status;
    // A held reply already carries its data and length from submitUrb(); without clearing them,
    // reapUrb() would deliver bytes along with the error.
    urb.inData.clear();
    urb.actualLength = 0;
}

void UsbfsEmulation::updateReadiness()
{
    // One pipe serves all clients, so it is readable as soon as any of them has a completed URB. A
    // client woken by another's completion simply gets EAGAIN.
    const bool somethingToReap = std::any_of (clients.begin(), clients.end(),
                                              [] (const auto& entry) { return ! entry.second.completed.empty(); });
    node.setReapable (somethingToReap);

    // Off the bus nothing completes any more, so once nothing is left to reap the pipe never changes
    // again: its descriptor goes, or a long run that plugs thousands of devices runs out of files.
    if (offBus && ! somethingToReap)
        node.release();
}

} // namespace ZentrakSim
