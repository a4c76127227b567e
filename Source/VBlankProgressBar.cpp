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

VBlankProgressBar::~VBlankProgressBar()
{
    if (window != nullptr)
        window->removeComponentListener (this);
}

void VBlankProgressBar::paint (juce::Graphics& g)
{
    juce::String text;

    if (painted >= 0.0 && painted <= 1.0)
        text << juce::roundToInt (painted * 100.0) << '%';

    getLookAndFeel().drawProgressBar (g, *this, getWidth(), getHeight(), painted, text);
}

void VBlankProgressBar::visibilityChanged()
{
    awaitDisplayRefresh();
}

void VBlankProgressBar::parentHierarchyChanged()
{
    auto* const newWindow = getPeer() != nullptr ? getTopLevelComponent() : nullptr;

    if (newWindow != window.getComponent())
    {
        if (window != nullptr)
            window->removeComponentListener (this);

        window = newWindow;

        if (window != nullptr)
            window->addComponentListener (this);
    }

    awaitDisplayRefresh();
}

void VBlankProgressBar::componentMovedOrResized (juce::Component&, bool wasMoved, bool)
{
    if (wasMoved)
        awaitDisplayRefresh();
}

void VBlankProgressBar::awaitDisplayRefresh()
{
    refreshArrived = false;

    // As the framework's bar runs its timer: while the bar is visible (and, here, in a window).
    if (isVisible() && getPeer() != nullptr)
        fallback.startTimer ((int) refreshMs);
    else
        fallback.stopTimer();
}

void VBlankProgressBar::displayRefreshed()
{
    refreshArrived = true;

    if (juce::Time::getMillisecondCounter() - lastRefreshMs >= refreshMs)
        takeUpProgress();
}

void VBlankProgressBar::fallbackTimerFired()
{
    if (refreshArrived)
    {
        fallback.stopTimer();
        return;
    }

    takeUpProgress();

    // The window hands its repaints on to be drawn at the display refresh it does not get: have
    // them drawn now, the bar's and any other's in the window.
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
}

void VBlankProgressBar::takeUpProgress()
{
    const auto now = juce::Time::getMillisecondCounter();
    const auto sinceLast = now - lastRefreshMs;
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
