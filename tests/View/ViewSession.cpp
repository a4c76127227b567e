/*
 * Installs its recorder and logger as the framework's defaults for as long as it lives, and steers
 * one view between them. A view has to be passed to show before the calls that read, click or wait
 * on its thread.
 */
#include "ViewSession.h"

ViewSession::ViewSession()
{
    juce::LookAndFeel::setDefaultLookAndFeel (&boxRecorder);
    juce::Logger::setCurrentLogger (&log);
}

ViewSession::~ViewSession()
{
    // The view goes first, so what its destruction logs is still recorded; boxes close before
    // their look and feel is withdrawn.
    view.reset();
    dismissAlertBoxes();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    juce::Logger::setCurrentLogger (nullptr);
}

UIComponent& ViewSession::show (std::unique_ptr<UIComponent> viewToShow)
{
    view = std::move (viewToShow);
    view->addToDesktop (0);
    view->setVisible (true);
    return *view;
}

ViewState ViewSession::shown()
{
    return readView (*view);
}

void ViewSession::clickUpdate()
{
    updateButtonOf (*view).triggerClick();
}

std::optional<FinalBox> ViewSession::waitForFinalBox()
{
    // More than one recorded box also gives nothing, even if one is showing.
    if (! pumpUntil ([] { return findAlertBox() != nullptr; }) || boxRecorder.boxes.size() != 1)
        return std::nullopt;

    return boxRecorder.boxes.front();
}

bool ViewSession::pressOkEndsTheThread()
{
    auto* box = findAlertBox();

    return box != nullptr && pressOk (*box)
        && pumpUntil ([this] { return findAlertBox() == nullptr && ! view->isThreadRunning(); });
}

double ViewSession::destroyViewMs()
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    view.reset();
    return juce::Time::getMillisecondCounterHiRes() - start;
}

bool ViewSession::threadWasKilled() const
{
    return log.contains ("killing thread by force");
}
