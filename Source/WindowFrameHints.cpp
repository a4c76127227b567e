#include "WindowFrameHints.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace
{
    // The Motif hints: flags, functions, decorations, input mode, status.
    constexpr int motifHintsLength = 5;
    constexpr long functionsAndDecorationsGiven = 1 | 2;
    constexpr long resizeMinimiseMaximiseFunctions = 2 | 8 | 16;
    constexpr long resizeHandleMinimiseMaximiseDecorations = 4 | 32 | 64;
} // namespace

void WindowFrameHints::allowMovingAndClosingOnly (juce::ComponentPeer& peer)
{
    // A connection of its own: the framework keeps its own to itself. The window is on the server
    // already, since the framework asked the server for atoms after making it; its hints are read
    // back, so that only the three functions and their decorations go.
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    const auto window = (Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    const auto motifHints = XInternAtom (display, "_MOTIF_WM_HINTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, bytesAfter = 0;
    unsigned char* data = nullptr;

    if (XGetWindowProperty (display, window, motifHints, 0, motifHintsLength, False, motifHints,
                            &type, &format, &count, &bytesAfter, &data) == Success
        && data != nullptr && format == 32 && count >= 3)
    {
        long hints[motifHintsLength] = {};
        std::copy_n (reinterpret_cast<const long*> (data), juce::jmin ((unsigned long) motifHintsLength, count), hints);
        hints[0] |= functionsAndDecorationsGiven;
        hints[1] &= ~resizeMinimiseMaximiseFunctions;
        hints[2] &= ~resizeHandleMinimiseMaximiseDecorations;
        XChangeProperty (display, window, motifHints, motifHints, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (hints), motifHintsLength);
    }

    if (data != nullptr)
        XFree (data);

    XCloseDisplay (display);   // after a last round trip: the server has the hints before the window shows
}
