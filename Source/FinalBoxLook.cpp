#include "FinalBoxLook.h"

juce::AlertWindow* FinalBoxLook::createAlertWindow (const juce::String& title, const juce::String& message,
                                                    const juce::String& button1, const juce::String& button2,
                                                    const juce::String& button3, juce::MessageBoxIconType iconType,
                                                    int numButtons, juce::Component* associatedComponent)
{
    auto* box = LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3,
                                                   iconType, numButtons, associatedComponent);

    if (box->getNumButtons() == 1)
        for (auto* child : box->getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child))
                button->addShortcut (juce::KeyPress (juce::KeyPress::spaceKey));

    return box;
}
