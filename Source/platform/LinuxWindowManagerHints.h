#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** What the program's windows tell an X11 window manager that the framework does not tell it.
    Each is called for a peer on the desktop before its window is shown: a window manager takes a
    new window's frame and its place among the others from what it finds then. */
namespace WindowManagerHints
{
    /** Takes resizing, maximising and minimising off what the peer's window asks its frame for
        (its Motif hints), and keeps the rest the framework asked for: moving, closing, the title. */
    void allowMovingAndClosingOnly (juce::ComponentPeer& peer);

    /** Makes the box's window a dialog (_NET_WM_WINDOW_TYPE) that belongs to the owner's window
        (WM_TRANSIENT_FOR): a window manager keeps it above that window and with it. */
    void belongTo (juce::ComponentPeer& box, juce::ComponentPeer& owner);
}
