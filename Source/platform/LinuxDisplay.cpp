// The X display the window opens on.
#include "Platform.h"

juce::String Platform::displayProblem()
{
    const juce::String display (::getenv ("DISPLAY"));

    // Without DISPLAY the framework would try ":0.0", which may well be someone else's desktop.
    if (display.isEmpty())
        return "ERROR: no X display to open: DISPLAY is not set; start the updater from your desktop, "
               "or set DISPLAY to your desktop's display";

    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return "ERROR: cannot open the X display " + display.quoted()
             + ": start the updater from your desktop as the user logged in to it, or let "
             + juce::SystemStats::getLogonName() + " use that display first (xhost +si:localuser:"
             + juce::SystemStats::getLogonName() + ")";

    return {};
}
