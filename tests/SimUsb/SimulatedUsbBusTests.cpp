// The glue under the real libusb: hot-plug, several devices, unplugging during a transfer, refusals
// and faults as libusb reports them, and no busy loop while a transfer is pending.

#include "SimulatedUsbTest.h"
#include "TestCaseName.h"

#include <libusb-1.0/libusb.h>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace
{

using namespace ZentrakSim;
namespace fs = std::filesystem;

// Long enough that no transfer expected to be answered runs into it. It also serves as a
// yardstick: the unplug test below waits half of it, 5 s, so a transfer that ended only by timing
// out at 10 s would fail there.
constexpr unsigned int generousTimeoutMs = 10000;

// DFU 1.1 class requests on interface 0 (bmRequestType 0x21 out / 0xA1 in).
constexpr std::uint8_t dfuOut = LIBUSB_ENDPOINT_OUT | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE;
constexpr std::uint8_t dfuIn = LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE;
constexpr std::uint8_t DFU_DNLOAD = 1, DFU_GETSTATUS = 3;

// Both sides of a comparison go through here, so a failed check prints "LIBUSB_ERROR_PIPE" against
// "6" instead of two bare integers. Zero and positive values are results or byte counts and stay
// numbers.
std::string errorName (int code)
{
    return code >= 0 ? std::to_string (code) : libusb_error_name (code);
}

// One libusb context, and the few calls these tests make through it.
class LibusbSession final
{
public:
    // EXPECT rather than ASSERT, because ASSERT returns from the enclosing function and gtest does
    // not allow that in a constructor.
    LibusbSession()  { EXPECT_EQ (libusb_init (&context), 0); }
    ~LibusbSession()
    {
        // Handles have to be closed before libusb_exit, which must not run while a device of the
        // context is still open.
        for (auto* handle : handles)
            libusb_close (handle);
        libusb_exit (context);
    }

    // Device numbers on bus 1 that this context currently lists.
    std::vector<unsigned> listedDeviceNumbers()
    {
        libusb_device** list = nullptr;
        // On failure the count is negative and the list stays null: the loop is skipped, freeing
        // does nothing, and the result is an empty vector.
        const auto count = libusb_get_device_list (context, &list);
        std::vector<unsigned> numbers;
        for (ssize_t i = 0; i < count; ++i)
            numbers.push_back (libusb_get_device_address (list[i]));
        // The 1 also drops the reference that the list holds on each device.
        libusb_free_device_list (list, 1);
        std::sort (numbers.begin(), numbers.end());
        return numbers;
    }

    // Works for an unplugged device as well, since its address stays readable. The test compares
    // device numbers, so after a replug the old object counts as gone even though the same port is
    // occupied again.
    bool lists (const PluggedDevice& device)
    {
        const auto numbers = listedDeviceNumbers();
        return std::count (numbers.begin(), numbers.end(), device.address().deviceNumber) == 1;
    }

    // libusb_open's result; on success the handle is kept (and closed with the session).
    int open (const PluggedDevice& device, libusb_device_handle*& handle)
    {
        libusb_device** list = nullptr;
        const auto count = libusb_get_device_list (context, &list);
        // Remains the result when no listed device has the number, for instance when the device
        // was unplugged before the call.
        int result = LIBUSB_ERROR_NOT_FOUND;
        for (ssize_t i = 0; i < count; ++i)
            if (libusb_get_device_address (list[i]) == device.address().deviceNumber)
                result = libusb_open (list[i], &handle);
        // The list is freed only after libusb_open, which takes a reference of its own; freed
        // earlier, the device could vanish before it is opened.
        libusb_free_device_list (list, 1);
        if (result == 0)
            handles.push_back (handle);
        return result;
    }

    void close (libusb_device_handle* handle)
    {
        // Taken out of the list first, or the destructor would close the handle a second time. The
        // handle must be one that open() returned and that has not been closed yet, since erasing
        // at end() is undefined.
        handles.erase (std::find (handles.begin(), handles.end(), handle));
        libusb_close (handle);
    }

    // Returns null when opening failed, and the claim is then skipped. A failed claim is recorded
    // as a test failure, but the open handle is still returned. Callers that go on to use the
    // handle therefore check it for null themselves.
    libusb_device_handle* openAndClaim (const PluggedDevice& device)
    {
        libusb_device_handle* handle = nullptr;
        EXPECT_EQ (errorName (open (device, handle)), errorName (0));
        if (handle != nullptr)
        {
            EXPECT_EQ (errorName (libusb_claim_interface (handle, 0)), errorName (0));
        }
        return handle;
    }

    void handlePendingEvents()
    {
        // A zero timeout makes libusb handle what is already waiting and return at once. Hot-plug
        // callbacks run inside this event handling, so a test that expects them has to call it.
        timeval noWait {};
        libusb_handle_events_timeout_completed (context, &noWait, nullptr);
    }

    libusb_context* context = nullptr;

private:
    std::vector<libusb_device_handle*> handles;
};

// Returns 6 when the whole status reply arrived, or a negative libusb error. The reply's content
// is dropped: a device reporting a DFU error in it still gives 6.
int getStatus (libusb_device_handle* handle, unsigned int timeoutMs = generousTimeoutMs)
{
    std::uint8_t reply[6] {};
    return libusb_control_transfer (handle, dfuIn, DFU_GETSTATUS, 0, 0, reply, sizeof (reply), timeoutMs);
}

// Text that does not parse fails the test through EXPECT, with the parser's message, but the test
// runs on, as a function that returns a value cannot use ASSERT.
Faults faultsFrom (const std::string& descriptions)
{
    Faults faults;
    std::string error;
    EXPECT_TRUE (parseFaults (descriptions, faults, error)) << error;
    return faults;
}

using SimulatedUsbBusTest = zsim::SimulatedUsbTest;

//==============================================================================
TEST_F (SimulatedUsbBusTest, ContextMadeBeforePlugSeesPlugUnplugAndReplug)
{
    LibusbSession usb;
    ASSERT_TRUE (libusb_has_capability (LIBUSB_CAP_HAS_HOTPLUG));

    std::vector<std::string> events;
    libusb_hotplug_callback_handle callback {};
    // Without the ENUMERATE flag libusb reports only changes after this call. Registering before
    // the first plug is therefore what lets the log hold that arrival.
    ASSERT_EQ (libusb_hotplug_register_callback (usb.context,
                   LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_NO_FLAGS,
                   0x0483, 0xdf11, LIBUSB_HOTPLUG_MATCH_ANY,
                   [] (libusb_context*, libusb_device* device, libusb_hotplug_event event, void* log)
                   {
                       static_cast<std::vector<std::string>*> (log)->push_back (
                           (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? "arrived " : "left ")
                           + std::to_string (libusb_get_device_address (device)));
                       // Zero keeps the callback registered; a non-zero value would remove it
                       // after the first event.
                       return 0;
                   },
                   &events, &callback), 0);
    ASSERT_TRUE (usb.listedDeviceNumbers().empty());

    auto& first = plug();
    ASSERT_TRUE (waitUntil ([&] { return usb.lists (first); }));

    unplug (first);
    ASSERT_TRUE (waitUntil ([&] { return ! usb.lists (first); }));
    EXPECT_FALSE (first.isPlugged());

    auto& second = replug (first);
    ASSERT_TRUE (waitUntil ([&] { return usb.lists (second); }));
    // A replug is a new device to libusb, with a new number on the old port, but the simulated
    // model behind it is the same object. The reference to the first plugging stays usable for
    // these comparisons.
    EXPECT_NE (second.address().deviceNumber, first.address().deviceNumber);
    EXPECT_EQ (second.address().portPath(), first.address().portPath());
    EXPECT_EQ (&second.model(), &first.model());

    const std::vector<std::string> expectedEvents {
        "arrived " + std::to_string (first.address().deviceNumber),
        "left " + std::to_string (first.address().deviceNumber),
        "arrived " + std::to_string (second.address().deviceNumber),
    };
    // Listing the devices does not deliver the callbacks, so each round handles pending events
    // before it looks at the log. Waiting for at least three and then comparing the whole vector
    // also catches a surplus event or a wrong order.
    EXPECT_TRUE (waitUntil ([&] { usb.handlePendingEvents(); return events.size() >= expectedEvents.size(); }));
    EXPECT_EQ (events, expectedEvents);

    auto* handle = usb.openAndClaim (second);
    ASSERT_NE (handle, nullptr);
    EXPECT_EQ (errorName (getStatus (handle)), errorName (6)) << "the re-plugged device answers";
    // The callback writes into the local events vector, which is destroyed before the session, so
    // it has to be removed while the vector still exists.
    libusb_hotplug_deregister_callback (usb.context, callback);
}

TEST_F (SimulatedUsbBusTest, TwoDevicesAreListedOnTheirOwnPortsWithTheirOwnSerials)
{
    LibusbSession usb;
    auto& first = plug();
    auto& second = plug();
    ASSERT_TRUE (waitUntil ([&] { return usb.lists (first) && usb.lists (second); }));

    // Ports are given out in the order of plugging.
    EXPECT_EQ (first.address().portPath(), "1-1");
    EXPECT_EQ (second.address().portPath(), "1-2");

    std::vector<std::string> serials;
    for (auto* device : { &first, &second })
    {
        libusb_device_handle* handle = nullptr;
        ASSERT_EQ (errorName (usb.open (*device, handle)), errorName (0));
        libusb_device_descriptor descriptor {};
        ASSERT_EQ (libusb_get_device_descriptor (libusb_get_device (handle), &descriptor), 0);
        unsigned char serial[64] {};
        ASSERT_GT (libusb_get_string_descriptor_ascii (handle, descriptor.iSerialNumber, serial, sizeof (serial)), 0);
        serials.emplace_back (reinterpret_cast<const char*> (serial));
        // Compares with the device's own model, which would reveal requests reaching the wrong
        // device. The check after the loop is still needed, because two models with equal serials
        // would pass this one.
        EXPECT_EQ (serials.back(), device->model().profile().serial);
    }
    EXPECT_NE (serials[0], serials[1]);
}

TEST_F (SimulatedUsbBusTest, AnInterfaceIsClaimedThroughOneOpenHandleAtATime)
{
    LibusbSession usb;
    auto& device = plug();
    auto& otherDevice = plug();
    ASSERT_TRUE (waitUntil ([&] { return usb.lists (device) && usb.lists (otherDevice); }));

    auto* holder = usb.openAndClaim (device);
    libusb_device_handle* another = nullptr;
    // A second open of the same device succeeds; only the claim is exclusive. Both handles belong
    // to one context, so the refusal below has to come from the device's side and not from
    // separate sessions.
    ASSERT_EQ (errorName (usb.open (device, another)), errorName (0));
    EXPECT_EQ (errorName (libusb_claim_interface (another, 0)), errorName (LIBUSB_ERROR_BUSY));
    EXPECT_EQ (errorName (libusb_claim_interface (holder, 0)), errorName (0)) << "claimed again by its holder";
    usb.openAndClaim (otherDevice);   // a claim on one device holds no other

    ASSERT_EQ (errorName (libusb_release_interface (holder, 0)), errorName (0));
    EXPECT_EQ (errorName (libusb_claim_interface (another, 0)), errorName (0)) << "released by its holder";
    // The roles are now swapped: the former holder is refused, which shows that the release really
    // passed the claim on.
    ASSERT_EQ (errorName (libusb_claim_interface (holder, 0)), errorName (LIBUSB_ERROR_BUSY));

    // A handle closed gives up its claim with it (libusb leaves that to the file's closing).
    usb.close (another);
    // The claim attempt is itself the condition, repeated until it succeeds, so the test does not
    // depend on the claim being dropped by the time libusb_close returns.
    EXPECT_TRUE (waitUntil ([&] { return libusb_claim_interface (holder, 0) == 0; })) << "held after its handle closed";
}

TEST_F (SimulatedUsbBusTest, DataStagesTravelBothWays)
{
    LibusbSession usb;
    auto& device = plug ("zentrak", faultsFrom ("start:dfuIDLE"));
    ASSERT_TRUE (waitUntil ([&] { return usb.lists (device); }));
    auto* handle = usb.openAndClaim (device);
    ASSERT_NE (handle, nullptr);

    std::vector<std::uint8_t> descriptor (18);
    // The inward direction: all 18 bytes of a USB device descriptor must arrive, equal to the
    // model's.
    ASSERT_EQ (libusb_get_descriptor (handle, LIBUSB_DT_DEVICE, 0, descriptor.data(), int (descriptor.size())), 18);
    EXPECT_EQ (descriptor, device.model().deviceDescriptor());

    // DfuSe Set Address Pointer 0x08000800 (AN3156), executed at the GETSTATUS that follows.
    std::uint8_t setAddress[] { 0x21, 0x00, 0x08, 0x00, 0x08 };
    // The outward direction. Block number 0 in wValue marks the payload as a DfuSe command, not as
    // data for the flash.
    ASSERT_EQ (libusb_control_transfer (handle, dfuOut, DFU_DNLOAD, 0, 0, setAddress, sizeof (setAddress), generousTimeoutMs),
               int (sizeof (setAddress)));
    ASSERT_EQ (errorName (getStatus (handle)), errorName (6));
    // The first status read makes the device carry out the command, the second reads its outcome.
    ASSERT_EQ (errorName (getStatus (handle)), errorName (6));
    // The address travels lowest byte first after the command byte 0x21: 00 08 00 08 becomes
    // 0x08000800.
    EXPECT_EQ (device.model().addressPointer(), 0x08000800u);
}

TEST_F (SimulatedUsbBusTest, TransferInFlightWhenUnpluggedEndsWithNoDevice)
{
    LibusbSession usb;
    auto& device = plug ("zentrak", faultsFrom ("noanswer@getstatus#1"));
    ASSERT_TRUE (waitUntil ([&] { return usb.lists (device); }));
    auto* handle = usb.openAndClaim (device);
    ASSERT_NE (handle, nullptr);

    // If an assertion below returns early, the future's destructor waits for the transfer to
    // finish. The future is declared after the session, so the handle is not closed while the
    // other thread is using it.
    auto inFlight = std::async (std::launch::async, [handle] { return getStatus (handle); });
    // Unplugging has to wait until the device has counted the request. Otherwise the transfer
    // might be submitted to a device already gone, and the pending case would not be tested.
    ASSERT_TRUE (waitUntil ([&] { return device.model().requestCount (RequestKind::GetStatus) == 1; }));
    unplug (device);

    ASSERT_EQ (inFlight.wait_for (std::chrono::milliseconds (generousTimeoutMs / 2)), std::future_status::ready)
        << "the pending transfer must end when the device goes, not at its timeout";
    EXPECT_EQ (errorName (inFlight.get()), errorName (LIBUSB_ERROR_NO_DEVICE));
    EXPECT_EQ (errorName (getStatus (handle)), errorName (LIBUSB_ERROR_NO_DEVICE)) << "and so does the next one";
}

TEST_F (SimulatedUsbBusTest, PendingTransferDoesNotMakeLibusbPoll)
{
    LibusbSession usb;
    auto& device = plug ("zentrak", faultsFrom ("noanswer@getstatus#1"));
    ASSERT_TRUE (waitUntil ([&] { return usb.lists (device); }));
    auto* handle = usb.openAndClaim (device);
    ASSERT_NE (handle, nullptr);

    // Read after opening and claiming, so that only the ioctls of the one transfer are in the
    // difference.
    const auto before = device.ioctlStatistics().total;
    EXPECT_EQ (errorName (getStatus (handle, 1000)), errorName (LIBUSB_ERROR_TIMEOUT));
    const auto during = device.ioctlStatistics().total - before;

    // Submit, discard and two reaps; a busy loop makes thousands in that second.
    EXPECT_LE (during, 20u) << "ioctls during one unanswered 1 s transfer: " << during;
}

TEST_F (SimulatedUsbBusTest, UnpluggedDevicesKeepNoFileOpen)
{
    // A fuzz run plugs thousands of devices into one bus, which keeps every plugging. Counted: the
    // files this process holds on the nodes of unplugged devices (a count of all its files would also
    // see what GLib and libusb open once, at a moment of their own).
    std::vector<std::string> nodes;

    const auto filesOnTheirNodes = [&nodes]
    {
        int count = 0;
        for (const auto& entry : fs::directory_iterator ("/proc/self/fd"))
        {
            // A descriptor may close between the listing and the reading of its link. With the
            // error code given, that yields an empty path, which matches no node, instead of an
            // exception.
            std::error_code error;
            const auto target = fs::read_symlink (entry.path(), error).string();
            // Searches for the node within the target instead of comparing for equality, so a
            // suffix such as the " (deleted)" that procfs appends does not hide an open file. Each
            // descriptor counts once at most.
            count += std::any_of (nodes.begin(), nodes.end(), [&] (const auto& node) { return target.find (node) != std::string::npos; });
        }
        return count;
    };

    for (int i = 0; i < 20; ++i)
    {
        // A session for each round, destroyed at the end of the loop body and so after the unplug.
        // In even rounds its handle is therefore closed on a device that has already left.
        LibusbSession usb;
        auto& device = plug();
        nodes.push_back (device.address().devNode());
        ASSERT_TRUE (waitUntil ([&] { return usb.lists (device); }));

        if (i % 2 == 0)   // with a client that still holds the device open when it goes
        {
            auto* handle = usb.openAndClaim (device);
            ASSERT_NE (handle, nullptr);
            ASSERT_EQ (errorName (getStatus (handle)), errorName (6));
        }

        unplug (device);
    }

    // The nodes of all 20 rounds are checked together, so a file left open in an early round still
    // shows here.
    EXPECT_TRUE (waitUntil ([&] { return filesOnTheirNodes() == 0; })) << filesOnTheirNodes() << " files open on unplugged devices' nodes";
}

TEST_F (SimulatedUsbBusTest, DeviceThatLeavesAfterManifestationDisappearsFromTheBus)
{
    LibusbSession usb;
    auto& device = plug ("zentrak", faultsFrom ("start:dfuIDLE"));
    ASSERT_TRUE (waitUntil ([&] { return usb.lists (device); }));
    auto* handle = usb.openAndClaim (device);
    ASSERT_NE (handle, nullptr);

    // A download of zero length ends the DFU download and starts manifestation. Success is 0, the
    // number of bytes transferred.
    ASSERT_EQ (libusb_control_transfer (handle, dfuOut, DFU_DNLOAD, 0, 0, nullptr, 0, generousTimeoutMs), 0);
    EXPECT_EQ (errorName (getStatus (handle)), errorName (6)) << "the reply that announces manifestation arrives";

    // Two views have to agree: the simulated bus has dropped the device, and libusb has stopped
    // listing it.
    EXPECT_TRUE (waitUntil ([&] { return ! device.isPlugged() && ! usb.lists (device); }));
    EXPECT_EQ (errorName (getStatus (handle)), errorName (LIBUSB_ERROR_NO_DEVICE));
}

TEST_F (SimulatedUsbBusTest, UnhandledIoctlIsRefusedAndCounted)
{
    auto& device = plug();
    // Opened directly, without libusb, to send an ioctl of the test's own choosing.
    const int fd = ::open (device.address().devNode().c_str(), O_RDWR);
    ASSERT_GE (fd, 0) << device.address().devNode();

    usbdevfs_connectinfo info {};
    // Cleared so that a value left by an earlier call cannot pass for the answer.
    errno = 0;
    EXPECT_EQ (ioctl (fd, USBDEVFS_CONNECTINFO, &info), -1);
    EXPECT_EQ (errno, ENOTTY);
    ::close (fd);

    const auto unhandled = device.ioctlStatistics().unhandled;
    // Comparing the whole map also proves that no other ioctl was refused on this device.
    EXPECT_EQ (unhandled, (std::map<std::string, unsigned> { { "CONNECTINFO", 1 } }));
}

//==============================================================================
// Each fault makes the first step it concerns fail with the error libusb maps usbdevfs's answer to.
enum class Step { Open, Claim, SetAltSetting, GetStatus };

// One row of the table: the fault text handed to the parser, which also names the test, the step
// that must fail, and the libusb error it must give.
struct RefusalCase
{
    const char* fault;
    Step failingStep;
    int expectedError;
};

// gtest finds this by argument lookup and prints the fault text; without it a failure would show
// the struct's raw bytes.
void PrintTo (const RefusalCase& refusal, std::ostream* out)
{
    *out << refusal.fault;
}

// gtest accepts only letters, digits and underscores in these names, so a text such as
// "open:EACCES" cannot be used as it stands.
std::string caseName (const ::testing::TestParamInfo<RefusalCase>& info)
{
    return testCaseName (info.param.fault);
}

class RefusalTest : public zsim::SimulatedUsbTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P (RefusalTest, FailsAtTheStepItConcernsWithLibusbsError)
{
    const auto& refusal = GetParam();
    LibusbSession usb;
    auto& device = plug ("zentrak", faultsFrom (refusal.fault));
    ASSERT_TRUE (waitUntil ([&] { return usb.lists (device); }));

    libusb_device_handle* handle = nullptr;
    // Brings the steps to one convention, 0 for success. A complete status reply of 6 bytes
    // becomes 0, while a shorter one, say 4, stays 4 and fails the comparison.
    const auto run = [&] (Step step) -> int
    {
        switch (step)
        {
            case Step::Open:          return usb.open (device, handle);
            case Step::Claim:         return libusb_claim_interface (handle, 0);
            case Step::SetAltSetting: return libusb_set_interface_alt_setting (handle, 0, 0);
            case Step::GetStatus:     break;
        }
        // The short timeout keeps the unanswered case at 0.3 s.
        const int transferred = getStatus (handle, 300);
        return transferred == 6 ? 0 : transferred;
    };

    // The order is that of a real client, and each step needs the one before. Because earlier
    // steps are asserted to succeed, an error can be put down to the fault: setting the alternate
    // on an unclaimed interface would also give NOT_FOUND, the very error the altsetting row
    // expects.
    for (auto step : { Step::Open, Step::Claim, Step::SetAltSetting, Step::GetStatus })
    {
        const int result = run (step);
        if (step == refusal.failingStep)
        {
            EXPECT_EQ (errorName (result), errorName (refusal.expectedError));
            return;
        }
        ASSERT_EQ (errorName (result), errorName (0)) << "a step before the refused one";
    }
}

INSTANTIATE_TEST_SUITE_P (SimulatedUsbBus, RefusalTest, ::testing::Values (
    RefusalCase { "open:EACCES",           Step::Open,          LIBUSB_ERROR_ACCESS },
    RefusalCase { "claim:EBUSY",           Step::Claim,         LIBUSB_ERROR_BUSY },
    RefusalCase { "altsetting:EINVAL",     Step::SetAltSetting, LIBUSB_ERROR_NOT_FOUND },
    RefusalCase { "stall@getstatus#1",     Step::GetStatus,     LIBUSB_ERROR_PIPE },
    RefusalCase { "noanswer@getstatus#1",  Step::GetStatus,     LIBUSB_ERROR_TIMEOUT },
    RefusalCase { "unplug@getstatus#1",    Step::GetStatus,     LIBUSB_ERROR_NO_DEVICE }),
    caseName);

} // namespace
