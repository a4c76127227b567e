// The hints are written on the framework's own connection, after what the framework wrote before
// them: on a connection of their own they could reach the server before hints that the framework
// still held unsent, which it sends with its request to show the window.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "LinuxWindowSizeHold.h"

#include "LinuxXEventQueueWatch.h"

WindowSizeHold::WindowSizeHold (juce::Component& windowToHold)
    : window (windowToHold), display (XOpenDisplay (nullptr))
{
    auto* peer = window.getPeer();

    if (display == nullptr || peer == nullptr)
        return;

    nativeWindow = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    XSelectInput (display, nativeWindow, PropertyChangeMask);
    XSync (display, False);   // told of every change from now on
    hold();
    juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (display), [this] (int) { takeEvents(); });
}

WindowSizeHold::~WindowSizeHold()
{
    if (display == nullptr)
        return;

    if (nativeWindow != 0)
        juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (display));

    XCloseDisplay (display);
}

void WindowSizeHold::takeEvents()
{
    auto hintsWritten = false;

    while (XPending (display) > 0)
    {
        XEvent event;
        XNextEvent (display, &event);
        hintsWritten = hintsWritten || (event.type == PropertyNotify && event.xproperty.atom == XA_WM_NORMAL_HINTS);
    }

    if (hintsWritten)
        hold();
}

void WindowSizeHold::hold()
{
    writeLimits();
    // The hints' reply may have brought the framework's events with it: they are the framework's
    // at once, not when the next event arrives.
    XEventQueueWatch::handOverWaitingEvents();
}

void WindowSizeHold::writeLimits()
{
    auto* peer = window.getPeer();

    if (peer == nullptr)
        return;

    // In pixels, as the framework sized the window; the rest of the hints (the place and size the
    // framework asked for) stays.
    const auto pixels = juce::Desktop::getInstance().getDisplays().logicalToPhysical (peer->getBounds());
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* frameworkDisplay = juce::XWindowSystem::getInstance()->getDisplay();
    XSizeHints hints {};
    long given = 0;
    XGetWMNormalHints (frameworkDisplay, nativeWindow, &hints, &given);
    constexpr long limits = PMinSize | PMaxSize;

    if ((hints.flags & limits) == limits && hints.min_width == pixels.getWidth() && hints.max_width == pixels.getWidth()
        && hints.min_height == pixels.getHeight() && hints.max_height == pixels.getHeight())
        return;   // this hold's own, or the framework's that happen to be right

    hints.flags |= limits;
    hints.min_width = hints.max_width = pixels.getWidth();
    hints.min_height = hints.max_height = pixels.getHeight();
    XSetWMNormalHints (frameworkDisplay, nativeWindow, &hints);
    XFlush (frameworkDisplay);
}
