#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** Where on an X11 screen a window is centred. The framework takes the screen's outputs for its
    displays once a window manager publishes a work area, and several monitors set on one output
    (xrandr --setmonitor: a wide screen split in two, two screens behind one connector) are then
    one display to it: a window centred there stands across the seam. The X server's monitors are
    the screens a person sees. */
namespace MonitorCentre
{
    /** The centre of the primary monitor, or of the first where none is primary, in the framework's
        units; none where the X server tells no monitors. */
    std::optional<juce::Point<int>> ofPrimaryMonitor();
}
