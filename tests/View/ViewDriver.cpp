#include "ViewDriver.h"

#include <cstdlib>

juce::AlertWindow* FinalBoxRecorder::createAlertWindow (const juce::String& title, const juce::String& message,
                                                        const juce::String& button1, const juce::String& button2,
                                                        const juce::String& button3, juce::MessageBoxIconType iconType,
                                                        int numButtons, juce::Component* associatedComponent)
{
    const juce::String texts[] = { button1, button2, button3 };
    boxes.push_back ({ title, message, { texts, texts + juce::jlimit (0, 3, numButtons) } });

    return LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3,
                                              iconType, numButtons, associatedComponent);
}

bool RecordingLogger::contains (const juce::String& fragment) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return lines.joinIntoString ("\n").contains (fragment);
}

void RecordingLogger::logMessage (const juce::String& message)
{
    const std::lock_guard<std::mutex> guard (lock);
    lines.add (message);
}

//==============================================================================
std::optional<std::string> missingDisplay()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return "DISPLAY is not set: these tests need an X display (run them under Xvfb)";

    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return std::string ("the X display ") + std::getenv ("DISPLAY") + " cannot be reached";

    return std::nullopt;
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

juce::AlertWindow* findAlertBox()
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            return box;

    return nullptr;
}

bool pressOk (juce::AlertWindow& box)
{
    for (auto* child : box.getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "OK")
        {
            button->triggerClick();
            return true;
        }
    }

    return false;
}

void dismissAlertBoxes()
{
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pumpUntil ([] { return findAlertBox() == nullptr; });
}
