#pragma once

//==============================================================================
/** Makes sure the X display has the atoms that a window manager creates.

    The framework reads WM_STATE and WM_PROTOCOLS (and from JUCE 8 on _NET_WM_STATE, to tell
    whether a window is hidden) without checking that they exist, so on an X server without a
    window manager (a bare Xvfb) its first window fails with BadAtom. This
    creates them, and keeps its connection open while it lives so that the server, which forgets
    atoms when its last client leaves, keeps them.
*/
class WindowManagerAtoms final
{
public:
    WindowManagerAtoms();
    ~WindowManagerAtoms();

    WindowManagerAtoms (const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator= (const WindowManagerAtoms&) = delete;

private:
    void* display;   // Xlib's Display, kept out of this header: Xlib's macros clash with the framework's names
};
