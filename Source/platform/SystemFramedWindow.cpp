// The windows on Windows and macOS, which honour a window that is not resizable as it is: it keeps
// its size and its frame offers no resizing with nothing done here; the program file carries the
// icon, and the framework's centring and final box serve as they are.
#include "Platform.h"

struct Platform::FixedSizeWindow::Native {};

void Platform::FixedSizeWindow::prepare (juce::DocumentWindow&) {}

Platform::FixedSizeWindow::FixedSizeWindow (juce::DocumentWindow&) {}

Platform::FixedSizeWindow::~FixedSizeWindow() = default;

int Platform::FixedSizeWindow::styleFlags (const juce::DocumentWindow&, int flags)
{
    return flags;
}

std::optional<juce::Point<int>> Platform::primaryMonitorCentre()
{
    return {};
}

void Platform::belongTo (juce::ComponentPeer&, juce::ComponentPeer&) {}
