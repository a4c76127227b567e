#include "Main.h"

#include "DebugLog.h"
#include "DisplayCheck.h"
#include "MainComponent.h"

#include <BinaryData.h>

#if JUCE_LINUX
 #include "MonitorCentre.h"
 #include "StopSignals.h"
 #include "WindowManagerHints.h"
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

   #if JUCE_LINUX
    // On X11 a window that the framework counts as not resizable gets its size in the framework's
    // units as its minimum and maximum, too small at a scale above 100 %, and a resizable one with
    // size limits gets them with the frame, in its units, taken off after scaling. Marked resizable
    // and with no limits (a document window starts with some), it gets none from the framework, and
    // its size hold gives it its own. Other systems honour a non-resizable window as it is.
    setResizable (true, false);
    setConstrainer (nullptr);
   #endif

    centreWithSize (getWidth(), getHeight());
   #if JUCE_LINUX
    if (const auto centre = MonitorCentre::ofPrimaryMonitor())
        setCentrePosition (*centre);
   #endif
    addToDesktop();
   #if JUCE_LINUX
    if (auto* peer = getPeer())
    {
        // Marked resizable only for the framework: its frame offers no resizing, maximising or
        // minimising, and draws no resize handle. The framework tells a window manager the frame
        // of a resizable window when it makes the window, and never again.
        WindowManagerHints::allowMovingAndClosingOnly (*peer);
        // The framework's first paint of a window writes its size hints again, without limits: done
        // before the window is shown, that lands before a window manager reads them.
        peer->repaint (getLocalBounds());
        peer->performAnyPendingRepaintsNow();
        sizeHold = std::make_unique<WindowSizeHold> (*this);
        // A desktop that does not tie the window to the desktop entry shows the window's own icon,
        // or a generic one. Elsewhere the program file carries the icon.
        peer->setIcon (productIcon());
    }
   #endif
    setVisible (true);
}

juce::Image DFUFirmwareUpdaterApplication::MainWindow::productIcon()
{
    // The artwork is 1024 pixels square: in an X property, 8 MB for an icon that a desktop draws
    // far smaller.
    int size = 0;
    const auto* png = BinaryData::getNamedResource ("UpdaterIcon_png", size);
    const auto artwork = juce::ImageCache::getFromMemory (png, size);
    return artwork.rescaled (iconPixels, iconPixels, juce::Graphics::highResamplingQuality);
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
    // none there, and then writes its own limits, in its units (see the constructor). Marked so, the
    // window gets no limits from either.
    if (isResizable())
        flags |= juce::ComponentPeer::windowIsResizable;
   #endif
    return flags;
}
