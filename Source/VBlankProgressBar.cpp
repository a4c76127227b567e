#include "VBlankProgressBar.h"

namespace
{
    // How far the painted value may move towards a higher value per millisecond: the framework bar's speed.
    constexpr double risePerMs = 0.0008;

    bool isFraction (double value) { return value >= 0.0 && value < 1.0; }
}

VBlankProgressBar::VBlankProgressBar (const Progress& sourceToShow)
    : ReportedValue { sourceToShow.get() }, juce::ProgressBar (reported), source (sourceToShow),
      painted (juce::jlimit (0.0, 1.0, reported))
{
}

void VBlankProgressBar::paint (juce::Graphics& g)
{
    juce::String text;

    if (painted >= 0.0 && painted <= 1.0)
        text << juce::roundToInt (painted * 100.0) << '%';

    getLookAndFeel().drawProgressBar (g, *this, getWidth(), getHeight(), painted, text);
}

void VBlankProgressBar::refresh()
{
    const auto now = juce::Time::getMillisecondCounter();
    const auto sinceLast = now - lastRefreshMs;

    if (sinceLast < refreshMs)
        return;

    lastRefreshMs = now;
    reported = source.get();

    // Below 0 or from 1 up the look animates (or may), so those values repaint every time.
    if (painted == reported && isFraction (reported))
        return;

    painted = (painted < reported && isFraction (reported) && isFraction (painted))
                  ? juce::jmin (painted + risePerMs * sinceLast, reported)
                  : reported;
    repaint();

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}
