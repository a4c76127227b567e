#pragma once

#include "KeyboardButton.h"
#include "ProgressBarLook.h"
#include "ThreadPause.h"
#include "Updater.h"
#include "VBlankProgressBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

//==============================================================================
/** The application's one view, and the thread ("UpdaterThread") that runs the update.

    The message thread builds, paints, lays out, handles the button and destroys the
    view; the update thread runs the stage loop and makes every call into the updater.
    The update thread never touches a widget and never takes the message-thread lock: each
    view change it makes goes to the message thread as a message, applied in the order it
    was made, and the progress goes through an atomic that the bar reads at its own pace.
*/
class UIComponent final : public juce::Component,
                          public juce::Button::Listener,
                          public juce::Thread
{
public:
    /** Updates the attached Zentrak over USB. */
    UIComponent();
    /** Drives the given updater instead; used where the device is not a USB Zentrak. */
    explicit UIComponent (std::unique_ptr<Updater> updaterToUse);
    ~UIComponent() override;

    /** Stops the update as closing the window does: at its next safe point, the device let go,
        and the log's last line saying how the run ended. Done once, by the destructor at the
        latest; on the message thread. */
    void stopAsWhenClosed();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void run() override;

    /** Sets the info text; called on the update thread, applied on the message thread. */
    void updateInfoText (const juce::String& text);

    /** The resources compiled into the program. */
    static const unsigned char* const firmware_bin;
    static const int firmware_binSize;
    static const unsigned char* const productLogo_png;
    static const int productLogo_pngSize;

    /** Title and message of the final box, as the update's outcome gives them. */
    static juce::String finalTitle (int stage);
    static juce::String finalMessage (const juce::String& exitText);
    /** The line that ends the run's log file once the final box has been shown: its title and text. */
    static juce::String finalBoxLogLine (const juce::String& title, const juce::String& message);

private:
    /** Sends a change of the view to the message thread; dropped when the view is gone by then. */
    void changeView (std::function<void (UIComponent&)> change);
    void showDetectedDevice (bool detected);
    /** True while the window that shows the view has the keyboard. */
    bool isInActiveWindow() const;
    void showUpdateStarting();
    bool startRequestedUpdate();
    void showFinalMessage (int stage);

    std::unique_ptr<Updater> updater;
    std::atomic<bool> updateRequested { false };
    /** From the start of an update until its final box: a close meanwhile stops the update. */
    std::atomic<bool> updateUnderWay { false };
    /** Set and logged by the update thread as it opens the final box; read once the thread has ended. */
    juce::String finalBoxLine;
    /** DebugLog::linesToFile() just after the final box's line was logged. */
    int linesToFileAtFinalBox = 0;
    const ThreadPause pause { *this };   // the update thread's, between passes and for the device

    Progress progress { -1.0 };

    ProgressBarLook progressBarLook { juce::Colours::black };   // black: what paint() fills the view with
    std::unique_ptr<KeyboardButton> updateButton;
    std::unique_ptr<VBlankProgressBar> progressBar;
    std::unique_ptr<juce::DrawableText> infoText;
    juce::Image productLogo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UIComponent)
};
