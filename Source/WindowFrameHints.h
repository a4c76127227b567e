#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** What the frame that an X11 window manager draws around a window offers. */
namespace WindowFrameHints
{
    /** Takes resizing, maximising and minimising off what the peer's window asks its frame for
        (its Motif hints), and keeps the rest the framework asked for: moving, closing, the title.
        Called before the window is shown, since a window manager lays its frame out then. */
    void allowMovingAndClosingOnly (juce::ComponentPeer& peer);
}
