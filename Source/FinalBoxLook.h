#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The framework's own look, with two changes to the boxes it opens: a box's only button answers
    Space too, besides Return and Escape, which the framework gives it, and a box stands wholly on
    its screen, centred on the window it belongs to where it fits. The program's final box has one
    button, OK, and the program sets this look as the default, which such boxes are made by.
*/
class FinalBoxLook final : public juce::LookAndFeel_V4
{
public:
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override;
};
