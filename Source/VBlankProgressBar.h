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
}

class VBlankProgressBar final : private VBlankProgressBarDetail::ReportedValue,
                                public juce::ProgressBar
{
public:
    explicit VBlankProgressBar (const Progress& source);

    void paint (juce::Graphics& g) override;

    /** Keeps the framework bar's own timer from starting. */
    void visibilityChanged() override {}

    /** The framework bar's pace: how often it reads its value and repaints. */
    static constexpr juce::uint32 refreshMs = 30;

private:
    void refresh();

    const Progress& source;
    double painted;
    juce::uint32 lastRefreshMs = 0;
    juce::VBlankAttachment displayRefresh { this, [this] { refresh(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VBlankProgressBar)
};
