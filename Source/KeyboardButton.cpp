#include "KeyboardButton.h"

KeyboardButton::KeyboardButton (const juce::String& name)
    : TextButton (name)
{
}

bool KeyboardButton::keyPressed (const juce::KeyPress& key)
{
    // The framework's button answers Return alone.
    if (isEnabled() && (key.isKeyCode (juce::KeyPress::returnKey) || key.isKeyCode (juce::KeyPress::spaceKey)))
    {
        triggerClick();
        return true;
    }

    return false;
}

void KeyboardButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    TextButton::paintButton (g, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    if (hasKeyboardFocus (false) && isEnabled())
    {
        // In the colour of the button's word, which stands out from the button and from the window.
        g.setColour (findColour (juce::TextButton::textColourOffId));
        g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (1.5f), 5.0f, 2.0f);
    }
}
