/*
 * Turns the view's widgets into a comparable, printable snapshot. Widgets are looked up by name
 * and type among direct children, and the bar's value comes through its accessibility handler.
 * Another thread gets its snapshot by posting readView to the message thread and waiting for the
 * result, repeating until the bar has caught up.
 */
#include "ViewState.h"

#include <stdexcept>

namespace
{
    /** The view's widgets are found the way a screen reader finds them: by their names. */
    template <typename Widget>
    Widget& childNamed (juce::Component& view, const juce::String& name)
    {
        for (auto* child : view.getChildren())
            if (child->getName() == name)
                if (auto* widget = dynamic_cast<Widget*> (child))
                    return *widget;

        throw std::logic_error ("the view has no widget named " + name.toStdString());
    }

    double barValue (juce::Component& bar)
    {
        auto* handler = bar.getAccessibilityHandler();

        // A component has a handler only once it is in a window, hence the hint in the message.
        if (handler == nullptr || handler->getValueInterface() == nullptr)
            throw std::logic_error ("the progress bar reports no value: is the view on the desktop?");

        return handler->getValueInterface()->getCurrentValue();
    }
} // namespace

bool ViewState::operator== (const ViewState& other) const
{
    // The bar is compared exactly, without a tolerance.
    return infoText == other.infoText && buttonText == other.buttonText
        && buttonEnabled == other.buttonEnabled && bar == other.bar;
}

juce::Button& updateButtonOf (juce::Component& view)
{
    return childNamed<juce::TextButton> (view, "Update Button");
}

ViewState readView (juce::Component& view)
{
    auto& button = updateButtonOf (view);

    return { childNamed<juce::DrawableText> (view, "infoText").getText(),
             button.getButtonText(),
             button.isEnabled(),
             barValue (childNamed<juce::ProgressBar> (view, "Progress Bar")) };
}

std::optional<ViewState> readViewFromThread (juce::Component& view, double barValue)
{
    struct Reading
    {
        juce::WaitableEvent done;
        std::optional<ViewState> state;
    };

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) barCatchUpMs;

    for (;;)
    {
        // Sent after every change the calling thread sent the view, so handled after them too.
        auto reading = std::make_shared<Reading>();

        // The shared Reading keeps the event and result alive if the caller returns before this
        // runs; the safe pointer turns null if the view is deleted meanwhile.
        juce::MessageManager::callAsync ([reading, safeView = juce::Component::SafePointer<juce::Component> (&view)]
        {
            if (safeView != nullptr)
                reading->state = readView (*safeView);

            reading->done.signal();
        });

        // Waiting in 10 ms slices lets a stop request end the wait even while the message thread
        // is busy, for example waiting for this very thread to stop.
        while (! reading->done.wait (10))
            if (juce::Thread::currentThreadShouldExit())
                return std::nullopt;

        // Past the deadline the latest reading is returned as it is: if 0.5 was expected and the
        // bar still shows 0.4, the caller gets 0.4.
        if (! reading->state || reading->state->bar == barValue || juce::Time::getMillisecondCounter() > deadline)
            return reading->state;

        juce::Thread::sleep (5);
    }
}

std::ostream& operator<< (std::ostream& out, const ViewState& state)
{
    return out << "info \"" << state.infoText << "\", button \"" << state.buttonText << "\" "
               << (state.buttonEnabled ? "enabled" : "disabled") << ", bar " << state.bar;
}
