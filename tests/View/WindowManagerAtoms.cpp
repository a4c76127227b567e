/*
 * Interns each listed atom with only-if-exists False, which creates missing ones; when no display
 * opens, the null handle makes constructor and destructor do nothing.
 */
#include "WindowManagerAtoms.h"
#include "WindowManagerAtomNames.h"

#include <X11/Xlib.h>

#include <initializer_list>

WindowManagerAtoms::WindowManagerAtoms()
    : display (XOpenDisplay (nullptr))
{
    if (display == nullptr)
        return;

    for (auto* name : { ZENTRAK_WINDOW_MANAGER_ATOMS })
        XInternAtom (static_cast<Display*> (display), name, False);

    XSync (static_cast<Display*> (display), False);
}

WindowManagerAtoms::~WindowManagerAtoms()
{
    if (display != nullptr)
        XCloseDisplay (static_cast<Display*> (display));
}
