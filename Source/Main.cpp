#include "Main.h"

#include "DebugLog.h"
#include "MainComponent.h"
#include "platform/Platform.h"

const juce::String DFUFirmwareUpdaterApplication::getApplicationName()
{
    return JUCE_APPLICATION_NAME_STRING;
}

const juce::String DFUFirmwareUpdaterApplication::getApplicationVersion()
{
    return JUCE_APPLICATION_VERSION_STRING;
}

bool DFUFirmwareUpdaterApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void DFUFirmwareUpdaterApplication::initialise (const juce::String&)
{
    runLog = std::make_unique<RunLogFile> (RunLogFile::defaultFolder());
    DebugLog::attachFile (runLog.get());

    if (const auto noDisplay = Platform::displayProblem(); noDisplay.isNotEmpty())
    {
        DebugLog::write (noDisplay);
        setApplicationReturnValue (1);
        quit();
        return;
    }

    stopOnSignals();
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
    stopOnDisplayLoss();
}

void DFUFirmwareUpdaterApplication::stopOnSignals()
{
    stopSignals = std::make_unique<Platform::StopSignals> ([this] { systemRequestedQuit(); });
}

void DFUFirmwareUpdaterApplication::stopOnDisplayLoss()
{
    displayLoss = std::make_unique<Platform::DisplayLoss> ([this]
    {
        // None while the window is being destroyed: its view has stopped the update by then.
        if (mainWindow != nullptr)
            if (auto* content = dynamic_cast<MainContentComponent*> (mainWindow->getContentComponent()))
                content->stopAsWhenClosed();
    });
}

void DFUFirmwareUpdaterApplication::shutdown()
{
    mainWindow.reset();
    stopSignals.reset();
    displayLoss.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    DebugLog::attachFile (nullptr);
    runLog.reset();
}

void DFUFirmwareUpdaterApplication::systemRequestedQuit()
{
    quit();
}

void DFUFirmwareUpdaterApplication::anotherInstanceStarted (const juce::String&)
{
}

//==============================================================================
DFUFirmwareUpdaterApplication::MainWindow::MainWindow (juce::String name)
    // Put on the desktop only once it is complete: changing the title bar or the resizing of a window
    // that is already there makes the framework replace its native window, which a desktop shows as
    // a window that flashes up and is swapped for another.
    : DocumentWindow (name, juce::Colours::lightgrey, DocumentWindow::closeButton, false)
{
    setUsingNativeTitleBar (true);
    // Made active, the window hands the keys to the first of its content's components that takes
    // them: the Update button, once enabled, also when it was enabled before the window was active.
    setWantsKeyboardFocus (false);
    setContentOwned (new MainContentComponent(), true);

    Platform::FixedSizeWindow::prepare (*this);
    centreWithSize (getWidth(), getHeight());
    if (const auto centre = Platform::primaryMonitorCentre())
        setCentrePosition (*centre);
    addToDesktop();
    fixedSize = std::make_unique<Platform::FixedSizeWindow> (*this);
    setVisible (true);
}

void DFUFirmwareUpdaterApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

int DFUFirmwareUpdaterApplication::MainWindow::getDesktopWindowStyleFlags() const
{
    return Platform::FixedSizeWindow::styleFlags (*this, DocumentWindow::getDesktopWindowStyleFlags());
}
