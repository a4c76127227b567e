#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** A text button that the keyboard presses as a desktop's buttons are pressed: Return or Space while
    it has the keyboard focus and is enabled. It draws that focus as a ring inside its edge, so a
    person sees where the keys go; without the focus it looks as the framework's button does.
*/
class KeyboardButton final : public juce::TextButton
{
public:
    explicit KeyboardButton (const juce::String& name);

    bool keyPressed (const juce::KeyPress& key) override;
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardButton)
};
