/*
 * Interns the window manager's atom names over a connection of its own, held until destruction;
 * without a reachable display, both constructor and destructor do nothing.
 */
#include "WindowManagerAtoms.h"

#include <X11/Xlib.h>

#include <initializer_list>

WindowManagerAtoms::WindowManagerAtoms()
    : display (XOpenDisplay (nullptr))
{
    if (display == nullptr)
        return;

    // The final False makes XInternAtom create missing names.
    for (auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE",
                        "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (static_cast<Display*> (display), name, False);

    XSync (static_cast<Display*> (display), False);
}

WindowManagerAtoms::~WindowManagerAtoms()
{
    if (display != nullptr)
        XCloseDisplay (static_cast<Display*> (display));
}
