#pragma once

#include "platform/Platform.h"

//==============================================================================
/** The pauses of a framework thread between its steps: each lasts the milliseconds asked for, and
    ends early when the pause is woken or the thread is asked to exit.

    Each waits on the system's pause signal (Platform::PauseSignal): the thread's own wait() and
    notify() where the framework's wait ends on time, a Windows event on Windows, where it ended
    1 to 2 ms late, more than a tenth of a second in an update that pauses about two hundred times.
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
    const Platform::PauseSignal signal;

    JUCE_DECLARE_NON_COPYABLE (ThreadPause)
};
