#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <ostream>

//==============================================================================
/** What the updater view shows a person at one moment. */
struct ViewState
{
    juce::String infoText;
    juce::String buttonText;
    bool buttonEnabled = false;
    double bar = 0.0;   // what the progress bar reports to assistive technology: its own double

    bool operator== (const ViewState& other) const;
};

/** Reads the view's widgets; call on the message thread, or while holding its lock. */
ViewState readView (juce::Component& view);

/** Reads the view from another thread without taking the message-thread lock: on the message
    thread, after every change the calling thread sent the view before, and once the bar (which
    takes up the progress at its own pace) shows barValue, or barCatchUpMs later. Empty when the
    calling thread is asked to stop first, or the view is gone. */
std::optional<ViewState> readViewFromThread (juce::Component& view, double barValue);

constexpr int barCatchUpMs = 2000;

/** The view's Update button, for clicking it. */
juce::Button& updateButtonOf (juce::Component& view);

std::ostream& operator<< (std::ostream& out, const ViewState& state);
