// The windows on X11, where the framework tells a window manager less than it needs: the main
// window's size limits (in its units, and none at its first paint), its frame, its icon and the
// monitor it opens on, and which window the final box belongs to; and it takes the events that wait
// unseen in Xlib's queue of the framework's connection (LinuxXEventQueueWatch).
#include "Platform.h"
#include "LinuxMonitorCentre.h"
#include "LinuxWindowManagerHints.h"
#include "LinuxWindowSizeHold.h"
#include "LinuxXEventQueueWatch.h"

#include <BinaryData.h>

namespace
{
    constexpr int iconPixels = 128;   // the width and height of the icon the window carries

    juce::Image productIcon()
    {
        // The artwork is 1024 pixels square: in an X property, 8 MB for an icon that a desktop draws
        // far smaller.
        int size = 0;
        const auto* png = BinaryData::getNamedResource ("UpdaterIcon_png", size);
        const auto artwork = juce::ImageCache::getFromMemory (png, size);
        return artwork.rescaled (iconPixels, iconPixels, juce::Graphics::highResamplingQuality);
    }
} // namespace

struct Platform::FixedSizeWindow::Native
{
    std::unique_ptr<WindowSizeHold> sizeHold;
    XEventQueueWatch eventWatch;   // the final box comes and goes while the window is up
};

void Platform::FixedSizeWindow::prepare (juce::DocumentWindow& window)
{
    // On X11 a window that the framework counts as not resizable gets its size in the framework's
    // units as its minimum and maximum, too small at a scale above 100 %, and a resizable one with
    // size limits gets them with the frame, in its units, taken off after scaling. Marked resizable
    // and with no limits (a document window starts with some), it gets none from the framework, and
    // its size hold gives it its own.
    window.setResizable (true, false);
    window.setConstrainer (nullptr);
}

Platform::FixedSizeWindow::FixedSizeWindow (juce::DocumentWindow& window)
    : native (std::make_unique<Native>())
{
    auto* peer = window.getPeer();

    if (peer == nullptr)
        return;

    // Marked resizable only for the framework: its frame offers no resizing, maximising or
    // minimising, and draws no resize handle. The framework tells a window manager the frame
    // of a resizable window when it makes the window, and never again.
    WindowManagerHints::allowMovingAndClosingOnly (*peer);
    // The framework's first paint of a window writes its size hints again, without limits: done
    // before the window is shown, that lands before a window manager reads them.
    peer->repaint (window.getLocalBounds());
    peer->performAnyPendingRepaintsNow();
    native->sizeHold = std::make_unique<WindowSizeHold> (window);
    // A desktop that does not tie the window to the desktop entry shows the window's own icon,
    // or a generic one. Elsewhere the program file carries the icon.
    peer->setIcon (productIcon());
}

Platform::FixedSizeWindow::~FixedSizeWindow() = default;

int Platform::FixedSizeWindow::styleFlags (const juce::DocumentWindow& window, int flags)
{
    // JUCE 7 counts a resizable window with a native title bar as resizable on X11; JUCE 8 counts
    // none there, and then writes its own limits, in its units (see prepare()). Marked so, the
    // window gets no limits from either.
    if (window.isResizable())
        flags |= juce::ComponentPeer::windowIsResizable;

    return flags;
}

std::optional<juce::Point<int>> Platform::primaryMonitorCentre()
{
    return MonitorCentre::ofPrimaryMonitor();
}

void Platform::belongTo (juce::ComponentPeer& box, juce::ComponentPeer& owner)
{
    // Its own window to a desktop otherwise: a tiling one gives it half the screen, and one may
    // raise the program's window over it.
    WindowManagerHints::belongTo (box, owner);
}
