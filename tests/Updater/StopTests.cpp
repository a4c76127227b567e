// Asked to stop, the update thread ends at once in every stage, whatever the device does: while it
// holds a control transfer without answering, or during the wait it asked for. It is never killed.
#include "StageFlow.h"
#include "UpdaterTestBench.h"
#include "TestCaseName.h"

#include <chrono>
#include <iostream>

namespace
{
    /** Runs the stage operations on a thread of its own, as the view's update thread does. */
    class StageThread final : public juce::Thread
    {
    public:
        explicit StageThread (Updater& updaterToRun) : juce::Thread ("UpdaterThread"), updater (updaterToRun) {}

        void run() override
        {
            Progress progress;
            int stage = stagePrepare;

            while (! threadShouldExit())
            {
                const auto* step = stageStepFor (stage);

                if (step == nullptr)
                    break;

                stage = (updater.*step->operation) (progress);
                wait (updater.pollInterval());
            }
        }

    private:
        Updater& updater;
    };

    struct HeldRequest
    {
        const char* faults;
        const char* moment;
    };

    std::ostream& operator<< (std::ostream& out, const HeldRequest& c)
    {
        return out << c.faults;
    }

    const HeldRequest heldRequests[] = {
        { "noanswer@request", "preparation, every request held" },
        { "noanswer@getstatus#1", "preparation, first status read" },
        { "start:dfuDNLOAD-IDLE noanswer@abort#1", "preparation, abort" },
        { "noanswer@clrstatus#1", "preparation, clear status" },
        { "noanswer@getdescriptor#2", "preparation, layout string" },
        { "noanswer@erase#3", "erasing, erase command" },
        { "noanswer@getstatus#10", "erasing, status wait" },
        { "noanswer@setaddress#2", "programming, address command" },
        { "noanswer@getstatus#76", "programming, address status wait" },
        { "noanswer@data#2", "programming, data block" },
        { "noanswer@getstatus#81", "programming, data status wait" },
    };

    /** Long enough that only a stop can end a held transfer while the test looks. */
    constexpr int patientTransferTimeoutMs = 60000;
    constexpr int stopLimitMs = 1000;

    class StopRequest : public UpdaterOnBus
    {
    protected:
        /** Stops the thread; true if it ended by itself within the limit. Logs the time it took. */
        static bool stopWithinLimit (StageThread& thread, const char* moment)
        {
            const auto start = std::chrono::steady_clock::now();
            const bool ended = thread.stopThread (stopLimitMs);
            const auto took = std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now() - start);
            std::cout << "stop request to thread end, " << moment << ": " << took.count() / 1000.0 << " ms" << std::endl;
            return ended;
        }
    };

    class StopWhileHeld : public StopRequest,
                          public ::testing::WithParamInterface<HeldRequest> {};
} // namespace

TEST_P (StopWhileHeld, EndsTheThreadAtOnce)
{
    auto& device = plugWith ("zentrak", GetParam().faults);
    makeUpdater().setTransferTimeout (patientTransferTimeoutMs);
    detect();

    StageThread thread (*updater);
    thread.startThread();

    unsigned held = 0;

    ASSERT_TRUE (waitUntil ([&] {
        const auto requests = device.model().transcript();
        held = requests.empty() ? 0 : requests.back().number;
        return held > 0 && requests.back().outcome == zsim::ControlOutcome::NoAnswer;
    })) << device.model().transcriptText();

    EXPECT_TRUE (stopWithinLimit (thread, GetParam().moment)) << "the thread had to be killed";
    EXPECT_EQ (held, device.model().requestCount()) << "no request may follow the held one";
}

// The stop comes from closing the window: the updater logs no error that a reader would take for
// a fault of the device (the view says why the update ended).
TEST_P (StopWhileHeld, LogsNoError)
{
    auto& device = plugWith ("zentrak", GetParam().faults);
    makeUpdater().setTransferTimeout (patientTransferTimeoutMs);
    detect();

    LogCapture log;
    StageThread thread (*updater);
    thread.startThread();

    ASSERT_TRUE (waitUntil ([&] {
        const auto requests = device.model().transcript();
        return ! requests.empty() && requests.back().outcome == zsim::ControlOutcome::NoAnswer;
    })) << device.model().transcriptText();
    ASSERT_TRUE (thread.stopThread (stopLimitMs));

    const auto lines = log.lines();
    juce::StringArray errors;
    for (const auto& line : lines)
        if (line.startsWith ("ERROR: "))
            errors.add (line);

    EXPECT_EQ (juce::StringArray(), errors);
}

INSTANTIATE_TEST_SUITE_P (Moments, StopWhileHeld, ::testing::ValuesIn (heldRequests), NamedByParameter());

// The longest wait a status reply can ask for (bwPollTimeout 0xFFFFFF, over four hours) ends at
// the stop request too.
TEST_F (StopRequest, EndsTheLongestWaitTheDeviceAsksFor)
{
    auto profile = *zsim::makeProfile ("zentrak");
    profile.timing.pageErase = { { 2048, 0xFFFFFF, 0 } };
    auto& device = plug (std::make_shared<zsim::SimulatedZentrak> (profile));
    makeUpdater();
    detect();

    StageThread thread (*updater);
    thread.startThread();

    ASSERT_TRUE (waitUntil ([&] { return device.model().requestCount (zsim::RequestKind::Erase) == 1
                                         && device.model().state() == zsim::DfuState::dfuDNBUSY; }));
    juce::Thread::sleep (100);   // into the wait

    EXPECT_TRUE (stopWithinLimit (thread, "erasing, a wait of 0xFFFFFF ms")) << "the thread had to be killed";
    EXPECT_EQ (1u, device.model().requestCount (zsim::RequestKind::Erase));
}

//==============================================================================
namespace
{
    /** A device that never lets the update leave a stage, and the request it repeats. */
    struct EndlessDevice
    {
        const char* faults;
        zsim::RequestKind repeats;
        unsigned times;   // well past what a complete update makes of that kind
        const char* moment;
    };

    std::ostream& operator<< (std::ostream& out, const EndlessDevice& c)
    {
        return out << c.faults;
    }

    const EndlessDevice endlessDevices[] = {
        // Back in dfuERROR after every clear: the preparation reads the status anew on each pass.
        { "clrstatus-error:forever", zsim::RequestKind::ClrStatus, 20, "preparation, dfuERROR after every clear" },
        // dfuDNBUSY for ever: the wait for the command polls on.
        { "busy:forever@erase#1", zsim::RequestKind::GetStatus, 200, "erasing, dfuDNBUSY for ever" },
        { "busy:forever@data#1", zsim::RequestKind::GetStatus, 200, "programming, dfuDNBUSY for ever" },
    };

    class StopWhileEndless : public StopRequest,
                             public ::testing::WithParamInterface<EndlessDevice> {};
} // namespace

TEST_P (StopWhileEndless, EndsTheThreadAtOnce)
{
    auto& device = plugWith ("zentrak", GetParam().faults);
    makeUpdater();
    detect();

    StageThread thread (*updater);
    thread.startThread();

    ASSERT_TRUE (waitUntil ([&] { return device.model().requestCount (GetParam().repeats) > GetParam().times; }))
        << device.model().transcriptText();

    EXPECT_TRUE (stopWithinLimit (thread, GetParam().moment)) << "the thread had to be killed";
    EXPECT_EQ (0u, device.model().requestCount (zsim::RequestKind::Leave)) << "the update must not end the download";
}

INSTANTIATE_TEST_SUITE_P (Devices, StopWhileEndless, ::testing::ValuesIn (endlessDevices), NamedByParameter());
