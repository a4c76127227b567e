#include "MainComponent.h"

MainContentComponent::MainContentComponent()
{
    uiComponent = std::make_unique<UIComponent>();
    addAndMakeVisible (uiComponent.get());
    setSize (400, 200);
}

MainContentComponent::~MainContentComponent()
{
    uiComponent.reset();   // stops the update thread before anything it uses goes away
}

void MainContentComponent::stopAsWhenClosed()
{
    uiComponent->stopAsWhenClosed();
}

void MainContentComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void MainContentComponent::resized()
{
    // The view keeps its fixed 400 by 200 at the origin; the window never resizes.
}
