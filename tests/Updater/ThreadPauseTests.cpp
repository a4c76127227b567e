// The update thread's pauses: they last the time asked for unless woken, and whatever ends one
// early (a wake during it or just before it, the thread asked to exit) ends it at once, also when
// the updater pauses through the calling thread's pause.
#include "ThreadPause.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
    constexpr int longPauseMs = 10000;
    constexpr double endedEarlyMs = longPauseMs / 2.0;   // far beyond any delay of a loaded machine

    // A thread that pauses once, the way `pauseWith` does, and notes how long that took.
    class PausingThread final : public juce::Thread
    {
    public:
        PausingThread (int ms, std::function<void (const ThreadPause&, int)> pauseWith)
            : juce::Thread ("PausingThread"), milliseconds (ms), how (std::move (pauseWith)) {}
        ~PausingThread() override { stopThread (longPauseMs * 2); }

        void run() override
        {
            pausing.signal();
            const auto start = juce::Time::getMillisecondCounterHiRes();
            how (pause, milliseconds);
            tookMs = juce::Time::getMillisecondCounterHiRes() - start;
            ended.signal();
        }

        const int milliseconds;
        const std::function<void (const ThreadPause&, int)> how;
        const ThreadPause pause { *this };
        juce::WaitableEvent pausing, ended;
        double tookMs = -1.0;
    };

    void pauseOnIt (const ThreadPause& pause, int ms) { pause.wait (ms); }
    void pauseAsTheUpdaterDoes (const ThreadPause&, int ms) { ThreadPause::pauseCurrentThread (ms); }

    struct EarlyEnd
    {
        const char* what;
        bool beforeThePause;   // else during it
        std::function<void (PausingThread&)> end;
        void (*pauseWith) (const ThreadPause&, int);
    };
} // namespace

TEST (ThreadPause, EndsAtOnceWhenWokenOrAskedToExit)
{
    const EarlyEnd cases[] = {
        { "woken during the pause", false, [] (PausingThread& t) { t.pause.wake(); }, pauseOnIt },
        { "woken before the pause", true, [] (PausingThread& t) { t.pause.wake(); }, pauseOnIt },
        { "the thread asked to exit", false, [] (PausingThread& t) { t.signalThreadShouldExit(); }, pauseOnIt },
        { "woken, the updater's pause", false, [] (PausingThread& t) { t.pause.wake(); }, pauseAsTheUpdaterDoes },
        { "asked to exit, the updater's pause", false, [] (PausingThread& t) { t.signalThreadShouldExit(); }, pauseAsTheUpdaterDoes },
    };

    for (const auto& earlyEnd : cases)
    {
        PausingThread thread (longPauseMs, earlyEnd.pauseWith);
        if (earlyEnd.beforeThePause)
            earlyEnd.end (thread);
        thread.startThread();
        ASSERT_TRUE (thread.pausing.wait (longPauseMs)) << earlyEnd.what;
        if (! earlyEnd.beforeThePause)
        {
            juce::Thread::sleep (100);   // into the pause
            earlyEnd.end (thread);
        }
        ASSERT_TRUE (thread.ended.wait (longPauseMs * 2)) << earlyEnd.what;
        EXPECT_LT (thread.tookMs, endedEarlyMs) << earlyEnd.what;
    }
}

TEST (ThreadPause, LastsTheTimeAskedForUnlessWoken)
{
    for (auto* pauseWith : { pauseOnIt, pauseAsTheUpdaterDoes })
    {
        PausingThread thread (200, pauseWith);
        thread.startThread();
        ASSERT_TRUE (thread.ended.wait (longPauseMs));
        EXPECT_GE (thread.tookMs, 199.0);
    }
}
