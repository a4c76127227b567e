#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** Hands the framework the X events that wait in Xlib's queue of its connection with nothing to say
    they are there. The framework takes events only when its connection's socket has something to
    read; a round trip or an event search on that connection outside that moment (the framework's own
    when it raises a window or finishes a paint, and this program's when it reads the size hints)
    reads from the socket every event that has arrived with it, and such events then wait until the
    next event arrives. On a quiet desktop none may come for good: a box whose exposure waits so
    stays unpainted. Each look is at the queue alone, no request to the server. */
class XEventQueueWatch final : private juce::Timer
{
public:
    /** Watches from now on, on the message thread; the framework's display is open. */
    XEventQueueWatch();
    ~XEventQueueWatch() override;

    /** Hands the framework what waits in the queue now. */
    static void handOverWaitingEvents();

private:
    void timerCallback() override;

    static constexpr int lookInterval = 50;   // ms: a waiting event is taken within a frame or three

    JUCE_DECLARE_NON_COPYABLE (XEventQueueWatch)
};
