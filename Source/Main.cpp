#include "Main.h"

#include "DebugLog.h"
#include "DisplayCheck.h"
#include "MainComponent.h"

#if JUCE_LINUX
 #include "StopSignals.h"
 #include "WindowFrameHints.h"
#endif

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

    if (const auto noDisplay = DisplayCheck::problem(); noDisplay.isNotEmpty())
    {
        DebugLog::write (noDisplay);
        setApplicationReturnValue (1);
        quit();
        return;
    }

    stopOnSignals();
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void DFUFirmwareUpdaterApplication::stopOnSignals()
{
   #if JUCE_LINUX
    stopSignals = std::make_unique<StopSignals> ([this] { systemRequestedQuit(); });
   #endif
}

void DFUFirmwareUpdaterApplication::shutdown()
{
    mainWindow.reset();
   #if JUCE_LINUX
    stopSignals.reset();
   #endif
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
    contentSize = getLocalBounds();

   #if JUCE_LINUX
    // The window keeps its content's size. On X11 the framework tells the window manager a minimum
    // and maximum size only for a window with size limits that it counts as resizable; the limits
    // hold the window at its content's size (keepContentSize), so it can never actually be resized.
    // Other systems honour a non-resizable window as it is.
    setResizable (true, false);
    keepContentSize();
   #endif

    centreWithSize (getWidth(), getHeight());
    addToDesktop();
   #if JUCE_LINUX
    // Marked resizable only for its size limits: its frame offers no resizing, maximising or
    // minimising, and draws no resize handle. The framework tells a window manager the frame of a
    // resizable window when it makes the window, and never again.
    if (auto* peer = getPeer())
        WindowFrameHints::allowMovingAndClosingOnly (*peer);
   #endif
    setVisible (true);
}

void DFUFirmwareUpdaterApplication::MainWindow::moved()
{
    DocumentWindow::moved();
    keepContentSize();
}

void DFUFirmwareUpdaterApplication::MainWindow::resized()
{
    DocumentWindow::resized();
    keepContentSize();
}

void DFUFirmwareUpdaterApplication::MainWindow::keepContentSize()
{
   #if JUCE_LINUX
    // The framework takes a window's size limits for the size of the window manager's frame with the
    // window in it, and takes the frame it knows of off them. A window manager tells its frame once it
    // frames the window, before or after it is shown, and the window is moved or resized then: the
    // limits are the content's size with that frame added, each time, so the content keeps its size.
    if (contentSize.isEmpty())
        return;   // the content is being put in

    juce::BorderSize<int> frame;

    if (auto* peer = getPeer())
        if (const auto known = peer->getFrameSizeIfPresent())
            frame = *known;

    const auto width = contentSize.getWidth() + frame.getLeftAndRight();
    const auto height = contentSize.getHeight() + frame.getTopAndBottom();
    const auto* limits = getConstrainer();

    if (limits == nullptr || limits->getMinimumWidth() != width || limits->getMinimumHeight() != height)
        setResizeLimits (width, height, width, height);
   #endif
}

void DFUFirmwareUpdaterApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

int DFUFirmwareUpdaterApplication::MainWindow::getDesktopWindowStyleFlags() const
{
    auto flags = DocumentWindow::getDesktopWindowStyleFlags();
   #if JUCE_LINUX
    // JUCE 7 counts a resizable window with a native title bar as resizable on X11; JUCE 8 counts
    // none there, and then never tells the window manager the size limits. Marked so with either,
    // the window's fixed size reaches X as its minimum and maximum size.
    if (isResizable())
        flags |= juce::ComponentPeer::windowIsResizable;
   #endif
    return flags;
}
