#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

//==============================================================================
/** The final box as the view asked for it: what a person reads and can press. */
struct FinalBox
{
    juce::String title;
    juce::String message;
    std::vector<juce::String> buttons;
};

/** Keeps every alert box that is created while it is the default look and feel.
    Message thread only. */
class FinalBoxRecorder final : public juce::LookAndFeel_V4
{
public:
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override;

    std::vector<FinalBox> boxes;
};

/** Keeps every line written to the framework's logger ("killing thread by force" among them). */
class RecordingLogger final : public juce::Logger
{
public:
    bool contains (const juce::String& fragment) const;

private:
    void logMessage (const juce::String& message) override;

    mutable std::mutex lock;
    juce::StringArray lines;
};

//==============================================================================
/** Why windows cannot be shown here, or nothing when an X display is reachable. */
std::optional<std::string> missingDisplay();

/** Runs the message loop until the condition holds; false when it still fails after the timeout,
    which is long enough for a loaded machine. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 20000);

/** The alert box on the desktop, or nullptr. */
juce::AlertWindow* findAlertBox();

/** Clicks the box's OK button as a person would; false when it has none. */
bool pressOk (juce::AlertWindow& box);

/** Closes boxes left open by a test that failed, so the next test starts with none. */
void dismissAlertBoxes();
