#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "FinalBoxLook.h"
#include "RunLogFile.h"
#include "platform/Platform.h"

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
        std::unique_ptr<Platform::FixedSizeWindow> fixedSize;   // from when it is on the desktop

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    /** SIGTERM and SIGHUP close the window, as its close button does. */
    void stopOnSignals();
    /** A lost display stops the update as a close does, then ends the program. */
    void stopOnDisplayLoss();

    FinalBoxLook look;   // the default look while the window is open
    std::unique_ptr<RunLogFile> runLog;
    std::unique_ptr<Platform::StopSignals> stopSignals;   // from before the window is made until it is gone
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<Platform::DisplayLoss> displayLoss;   // from when the window is made until the program ends
};
