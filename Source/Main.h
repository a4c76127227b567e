#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "FinalBoxLook.h"
#include "RunLogFile.h"

#if JUCE_LINUX
 #include "StopSignals.h"
 #include "WindowSizeHold.h"
#endif

//==============================================================================
/** The application: one window, quit when it is closed or when the update has ended. */
class DFUFirmwareUpdaterApplication final : public juce::JUCEApplication
{
public:
    DFUFirmwareUpdaterApplication() = default;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    //==============================================================================
    class MainWindow final : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (juce::String name);
        void closeButtonPressed() override;
        int getDesktopWindowStyleFlags() const override;

    private:
        static juce::Image productIcon();

        static constexpr int iconPixels = 128;   // the width and height of the icon the window carries
       #if JUCE_LINUX
        std::unique_ptr<WindowSizeHold> sizeHold;
       #endif

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    /** SIGTERM and SIGHUP close the window, as its close button does. */
    void stopOnSignals();

    FinalBoxLook look;   // the default look while the window is open
    std::unique_ptr<RunLogFile> runLog;
   #if JUCE_LINUX
    std::unique_ptr<StopSignals> stopSignals;   // from before the window is made until it is gone
   #endif
    std::unique_ptr<MainWindow> mainWindow;
};
