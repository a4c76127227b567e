#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** The pauses of a framework thread between its steps: each lasts the milliseconds asked for, and
    ends early when the pause is woken or the thread is asked to exit.

    Elsewhere they are the thread's own wait() and notify(). On Windows the framework's wait is a
    std::condition_variable, which MinGW-w64's threads library (the program's build) turns into a
    wait rounded up to the next whole millisecond and timed again against the system clock: every
    pause ended 1 to 2 ms late, more than a tenth of a second in an update that pauses about two
    hundred times. There a pause waits on a Windows event, which the system ends on time.
*/
class ThreadPause final : private juce::Thread::Listener
{
public:
    /** The pauses of `thread`, which must outlive this. */
    explicit ThreadPause (juce::Thread& thread);
    ~ThreadPause() override;

    /** Pauses the calling thread, which must be this pause's thread.
        \returns true when woken before the time was up */
    bool wait (int milliseconds) const;

    /** Ends the pause under way, or else the next one, at once. */
    void wake() const;

    /** Pauses the calling thread with the pause made for it, or with its framework wait (a thread
        without one), or by sleeping (a thread the framework did not start, which nothing wakes). */
    static void pauseCurrentThread (int milliseconds);

private:
    void exitSignalSent() override;

    juce::Thread& thread;
   #if JUCE_WINDOWS
    void* event;   // the Windows event (a HANDLE), reset by the wait it ends
   #endif

    JUCE_DECLARE_NON_COPYABLE (ThreadPause)
};
