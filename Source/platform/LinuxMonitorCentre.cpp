/*
 * Asks the X server for its RandR monitors over a short-lived connection, picks one and returns
 * its centre, converted from pixels.
 */
#include "LinuxMonitorCentre.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

std::optional<juce::Point<int>> MonitorCentre::ofPrimaryMonitor()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return {};

    std::optional<juce::Rectangle<int>> chosen;
    int eventBase = 0, errorBase = 0, count = 0;

    if (XRRQueryExtension (display, &eventBase, &errorBase))
        if (auto* monitors = XRRGetMonitors (display, DefaultRootWindow (display), True, &count))
        {
            // The first monitor stands until a primary one replaces it: flags 0, 1, 0 leave the
            // second chosen.
            for (int i = 0; i < count; ++i)
                if (! chosen || monitors[i].primary)
                    chosen = juce::Rectangle<int> (monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height);

            XRRFreeMonitors (monitors);
        }

    XCloseDisplay (display);

    if (! chosen)
        return {};

    // At scale 2, a lone 3840 by 2160 monitor's centre goes from 1920, 1080 to 960, 540.
    return juce::Desktop::getInstance().getDisplays().physicalToLogical (chosen->getCentre());
}
