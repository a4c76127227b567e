#pragma once

#include "UIComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The main window's content: a black 400 by 200 area that holds the updater view. */
class MainContentComponent final : public juce::Component
{
public:
    MainContentComponent();
    ~MainContentComponent() override;

    /** Stops the update as closing the window does, for a window that cannot be closed any more. */
    void stopAsWhenClosed();

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    std::unique_ptr<UIComponent> uiComponent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};
