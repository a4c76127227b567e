#include "LinuxWindowManagerHints.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace
{
    // The Motif hints: flags, functions, decorations, input mode, status.
    constexpr int motifHintsLength = 5;
    constexpr long functionsAndDecorationsGiven = 1 | 2;
    constexpr long resizeMinimiseMaximiseFunctions = 2 | 8 | 16;
    constexpr long resizeHandleMinimiseMaximiseDecorations = 4 | 32 | 64;

    ::Window windowOf (juce::ComponentPeer& peer)
    {
        return (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    }

    /** A connection of its own: the framework keeps its own to itself. The peer's window is on the
        server already, since the framework asked the server for atoms after making it. Closed after
        a last round trip: the server has what was written before the window shows. */
    struct Connection
    {
        Connection() : display (XOpenDisplay (nullptr)) {}
        ~Connection() { if (display != nullptr) XCloseDisplay (display); }

        ::Display* const display;
        JUCE_DECLARE_NON_COPYABLE (Connection)
    };
} // namespace

void WindowManagerHints::allowMovingAndClosingOnly (juce::ComponentPeer& peer)
{
    Connection x;

    if (x.display == nullptr)
        return;

    // The hints are read back, so that only the three functions and their decorations go.
    const auto window = windowOf (peer);
    const auto motifHints = XInternAtom (x.display, "_MOTIF_WM_HINTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, bytesAfter = 0;
    unsigned char* data = nullptr;

    if (XGetWindowProperty (x.display, window, motifHints, 0, motifHintsLength, False, motifHints,
                            &type, &format, &count, &bytesAfter, &data) == Success
        && data != nullptr && format == 32 && count >= 3)
    {
        long hints[motifHintsLength] = {};
        std::copy_n (reinterpret_cast<const long*> (data), juce::jmin ((unsigned long) motifHintsLength, count), hints);
        hints[0] |= functionsAndDecorationsGiven;
        hints[1] &= ~resizeMinimiseMaximiseFunctions;
        hints[2] &= ~resizeHandleMinimiseMaximiseDecorations;
        XChangeProperty (x.display, window, motifHints, motifHints, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (hints), motifHintsLength);
    }

    if (data != nullptr)
        XFree (data);
}

void WindowManagerHints::belongTo (juce::ComponentPeer& box, juce::ComponentPeer& owner)
{
    Connection x;

    if (x.display == nullptr)
        return;

    const auto window = windowOf (box);
    XSetTransientForHint (x.display, window, windowOf (owner));
    const long dialog = (long) XInternAtom (x.display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty (x.display, window, XInternAtom (x.display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                     PropModeReplace, reinterpret_cast<const unsigned char*> (&dialog), 1);
}
