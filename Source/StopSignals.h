#pragma once

#include <juce_core/juce_core.h>

#include <functional>

//==============================================================================
/** SIGTERM (a logout, `kill`) and SIGHUP (the terminal the program was started from closed) stop the
    program as closing its window does, instead of ending it at once, mid-erase as likely as not.

    The handler only writes the signal's number into a pipe; the message thread reads it there and
    does the rest, so nothing but that write runs inside the handler, whichever thread the signal
    interrupts. The framework already handles SIGINT its own way, which ends in the same quit.
*/
class StopSignals final
{
public:
    /** From now on each of the signals logs its name and calls stop() on the message thread.
        Made and destroyed on the message thread, at most one at a time. */
    explicit StopSignals (std::function<void()> stop);
    /** The signals' default actions again. */
    ~StopSignals();

private:
    void takeArrivedSignals();

    std::function<void()> stop;
    int pipeEnds[2] { -1, -1 };

    JUCE_DECLARE_NON_COPYABLE (StopSignals)
};
