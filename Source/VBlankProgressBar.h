#pragma once

#include "Progress.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The framework's progress bar, showing the progress the update thread publishes, and paced by the
    window's display refresh instead of a timer of its own.

    The framework's bar wakes a 30 ms timer of its own for as long as it is visible, and the window
    wakes its display-refresh timer anyway (100 times a second where the display reports no rate);
    a waiting window paid for both. This bar does the framework bar's work on the window's display
    refresh instead: at most once per `refreshMs`, it copies the published progress into the value
    the framework bar reports to screen readers, moves the painted value towards it at the framework
    bar's speed, and repaints when that changed or while the waiting animation runs. Its repaint
    is then drawn in the same display refresh. What it paints, and when, is the framework bar's.

    Some windows get no display refresh at all: on Windows it comes from the graphics driver's
    wait for the monitor's vertical blank, which Wine does not provide and a monitor without a
    graphics output does not have. Such a window also keeps every repaint asked of it, since the
    display refresh is what hands them on to be drawn. So whenever the bar may have come to a
    window or display without it (shown, put in a window, the window moved), a timer of the bar's
    own does that work every `refreshMs` and has the window's repaints drawn, until a display
    refresh shows up; it stops at the first one, and costs nothing from then on.

    It always shows the percentage (the framework bar's default); a text set on it is not shown.
*/
namespace VBlankProgressBarDetail
{
    /** The value the bar reports: a base of the bar, so that it exists before the framework's bar,
        which is given it to read. */
    struct ReportedValue
    {
        double reported;
    };

    /** A timer that calls a function. */
    struct CallingTimer final : public juce::Timer
    {
        explicit CallingTimer (std::function<void()> f) : function (std::move (f)) {}
        void timerCallback() override { function(); }

        const std::function<void()> function;
    };
}

class VBlankProgressBar final : private VBlankProgressBarDetail::ReportedValue,
                                public juce::ProgressBar,
                                private juce::ComponentListener
{
public:
    explicit VBlankProgressBar (const Progress& source);
    ~VBlankProgressBar() override;

    void paint (juce::Graphics& g) override;

    /** Keep the framework bar's own timer from starting, and wait for a display refresh again. */
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    /** Whether the bar's own timer paces it now, for want of a display refresh. */
    bool isPacedByTimer() const noexcept { return fallback.isTimerRunning(); }

    /** The framework bar's pace: how often it reads its value and repaints. */
    static constexpr juce::uint32 refreshMs = 30;

private:
    void displayRefreshed();
    void fallbackTimerFired();
    void awaitDisplayRefresh();
    void takeUpProgress();

    /** A moved window may be on another display, whose refresh it may or may not get. */
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    const Progress& source;
    double painted;
    juce::uint32 lastRefreshMs = 0;
    bool refreshArrived = false;
    juce::Component::SafePointer<juce::Component> window;
    VBlankProgressBarDetail::CallingTimer fallback { [this] { fallbackTimerFired(); } };
    juce::VBlankAttachment displayRefresh { this, [this] { displayRefreshed(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VBlankProgressBar)
};
