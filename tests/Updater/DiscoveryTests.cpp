// Finding the one Zentrak in DFU mode on a bus where devices come and go.
#include "UpdaterTestBench.h"

#include <libusb.h>

namespace
{
    // The order counts, since the tests compare the whole captured log with these two lines.
    const juce::StringArray foundLines { "INFO : found Zentrak in DFU mode",
                                         "INFO : found Zentrak DFU interface - if:0 alt:0" };

    const juce::String multipleText = "Multiple Zentraks detected. \nOnly one can be updated. Please remove all but one\n"
                                      "Zentrak and re-run the updater.";

    /** A libusb context of the test's own, to know when the bus has settled after a change. */
    class BusProbe final
    {
    public:
        // Separate from the updater's own context, so asking it what is attached does not run a
        // detection pass.
        BusProbe() { libusb_init (&context); }
        ~BusProbe() { libusb_exit (context); }

        /** The bus addresses of the attached Zentraks in DFU mode. */
        std::vector<int> zentraks() const
        {
            std::vector<int> addresses;
            libusb_device** list = nullptr;
            const auto count = libusb_get_device_list (context, &list);

            for (ssize_t i = 0; i < count; ++i)
            {
                libusb_device_descriptor d;
                // The descriptor is uninitialised until the call succeeds, so the result is tested
                // before its fields are read. A failed listing gives a negative count, hence no
                // addresses.
                if (libusb_get_device_descriptor (list[i], &d) == 0 && d.idVendor == 0x0483 && d.idProduct == 0xDF11)
                    addresses.push_back (libusb_get_device_address (list[i]));
            }

            libusb_free_device_list (list, 1);
            return addresses;
        }

    private:
        libusb_context* context = nullptr;
    };

    class Discovery : public UpdaterOnBus {};
} // namespace

TEST_F (Discovery, FollowsOneZentrakComingAndGoing)
{
    makeUpdater();
    BusProbe probe;

    {
        // Each block has its own capture, so the lines of one phase are not mixed into the next
        // comparison.
        LogCapture log;
        // On an empty bus a pass reports no change and logs nothing, however often it is repeated.
        for (int pass = 0; pass < 3; ++pass)
            EXPECT_EQ (0, updater->detectDeviceChange());
        EXPECT_FALSE (updater->isDeviceDetected());
        EXPECT_TRUE (log.lines().isEmpty()) << log.lines().joinIntoString ("\n");
    }

    auto& device = plug();
    {
        LogCapture log;
        EXPECT_EQ (1, nextChange());
        EXPECT_TRUE (updater->isDeviceDetected());
        // A device already held is no change: the second pass returns 0 and adds no lines, which
        // the comparison below confirms.
        EXPECT_EQ (0, updater->detectDeviceChange());
        EXPECT_EQ (foundLines, log.lines());
    }

    // Gone and back between two passes: one pass reports both.
    const auto oldAddress = probe.zentraks();
    unplug (device);
    auto& again = replug (device);
    // Waiting for a single device is not enough, as the old one would satisfy that too. The
    // address must also differ, or the pass below could run before the bus has changed.
    ASSERT_TRUE (waitUntil ([&] { auto now = probe.zentraks(); return now.size() == 1 && now != oldAddress; }));
    {
        LogCapture log;
        // Calls the pass directly instead of nextChange(), because exactly one pass has to report
        // both the loss and the new device.
        EXPECT_EQ (1, updater->detectDeviceChange());
        EXPECT_TRUE (updater->isDeviceDetected());
        juce::StringArray expected ("INFO : lost connection to Zentrak");
        expected.addArray (foundLines);
        EXPECT_EQ (expected, log.lines());
    }

    unplug (again);
    {
        LogCapture log;
        EXPECT_EQ (1, nextChange());
        EXPECT_FALSE (updater->isDeviceDetected());
        EXPECT_EQ (juce::StringArray ("INFO : lost connection to Zentrak"), log.lines());
    }
}

TEST_F (Discovery, RefusesSeveralZentraksAndKeepsTheOneItHeld)
{
    makeUpdater();
    plug();
    // The updater takes hold of the first device while it is still alone; the later checks that it
    // is still detected rest on this.
    detect();

    BusProbe probe;
    // The rounds build on each other, since each plugs in one more device and none is removed: 1
    // held + 1 = 2, then 3. A pass logs one error for each device beyond the first, so 3 devices
    // give 2 lines.
    const std::pair<int, int> cases[] = { { 2, 1 }, { 3, 2 } };   // devices attached, error lines per pass

    for (const auto& [devices, errorLines] : cases)
    {
        plug();
        // Until the probe sees the full number, a pass could count too few devices and return
        // something other than -1.
        ASSERT_TRUE (waitUntil ([&] { return (int) probe.zentraks().size() == devices; }));

        LogCapture log;
        EXPECT_EQ (-1, updater->detectDeviceChange()) << devices << " devices";
        EXPECT_TRUE (updater->isDeviceDetected());
        EXPECT_EQ (multipleText, updater->getExitInfoString());

        juce::StringArray expected;
        for (int i = 0; i < errorLines; ++i)
            expected.add ("ERROR: Multiple Zentraks detected. Only one is supported");
        EXPECT_EQ (expected, log.lines());
    }
}

TEST_F (Discovery, TakesTheDfuInterfaceWhereverItIs)
{
    struct Case
    {
        const char* faults;
        const char* interfaceLine;
    };

    const Case cases[] = {
        { "protocol-1", "INFO : found Zentrak DFU interface - if:0 alt:0" },
        { "dfu-interface-1", "INFO : found Zentrak DFU interface - if:1 alt:0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.faults);
        makeUpdater();
        auto& device = plugWith ("zentrak", c.faults);

        LogCapture log;
        EXPECT_EQ (1, nextChange());
        EXPECT_EQ (juce::StringArray ({ "INFO : found Zentrak in DFU mode", c.interfaceLine }), log.lines());

        // Every request of the update goes to that interface.
        const auto calls = runStages();
        EXPECT_EQ (stageComplete, calls.back().result) << updater->getExitInfoString();
        const auto interfaceNumber = device.model().dfuInterfaceNumber();

        for (const auto& request : device.model().transcript())
        {
            // Bits 5 and 6 of bmRequestType hold the request's type, and 0x20 means class: 0x21
            // and 0xA1 both match, the standard 0x80 does not.
            const bool classRequest = (request.setup.bmRequestType & 0x60) == 0x20;
            // Standard requests are exempt because their wIndex can mean something else, such as
            // the language of a string descriptor. In the second case class requests must carry 1.
            ASSERT_TRUE (! classRequest || request.setup.wIndex == interfaceNumber) << request.toString();
        }

        // Both go before the next round: a device left on the bus would make the next one a second
        // Zentrak, which the updater refuses.
        closeUpdater();
        unplug (device);
    }
}

TEST_F (Discovery, NeverHoldsAZentrakWithoutDfuInterface)
{
    makeUpdater();
    plugWith ("zentrak", "no-dfu");

    for (int pass = 0; pass < 3; ++pass)
    {
        LogCapture log;
        // As the device is never held, it is found anew each time: every round reports a change
        // and logs the same two lines, where a held device would give 0 and silence.
        EXPECT_EQ (1, nextChange());
        EXPECT_FALSE (updater->isDeviceDetected());
        EXPECT_EQ (juce::StringArray ({ "INFO : found Zentrak in DFU mode",
                                        "ERROR: Found Zentrak in DFU mode, but no DFU interface" }),
                   log.lines());
    }
}
