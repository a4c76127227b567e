#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** Whether the desktop the window is to open on can be reached. Started without one (no DISPLAY, or
    an X server that refuses the connection, as it does a program run with sudo on another user's
    desktop), the framework has no display to put a window on, and making one would crash. */
class DisplayCheck final
{
public:
    /** The line that says which display could not be opened and what to do, or an empty text when
        the window has a display to open on. Called on the message thread before the window is made. */
    static juce::String problem();

private:
    DisplayCheck() = delete;
};
