#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

struct _XDisplay;

//==============================================================================
/** Holds an X11 window at its size: the window's size in pixels stands in its WM_NORMAL_HINTS as
    its minimum and maximum size from before the window is first shown, and is put back each time
    the framework writes those hints without it, which it does when it moves or sizes the window
    and at its first paint. The window manager's frame stands outside these sizes, whatever it is
    and whenever the window manager tells it; a tiling window manager floats a window so held. */
class WindowSizeHold final
{
public:
    /** For a window on the desktop; before it is shown. */
    explicit WindowSizeHold (juce::Component& window);
    ~WindowSizeHold();

private:
    void takeEvents();
    void hold();
    void writeLimits();

    juce::Component& window;
    _XDisplay* display = nullptr;   // a connection of its own, told of the hints' changes
    unsigned long nativeWindow = 0;
    JUCE_DECLARE_NON_COPYABLE (WindowSizeHold)
};
