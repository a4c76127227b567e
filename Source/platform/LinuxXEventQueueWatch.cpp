#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "LinuxXEventQueueWatch.h"

// The framework's way to run the callback it gave for a descriptor, as its event loop does when
// the descriptor can be read: JUCE 7 and JUCE 8 name its header differently.
#if __has_include(<juce_events/native/juce_EventLoopInternal_linux.h>)
 #include <juce_events/native/juce_EventLoopInternal_linux.h>
#else
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

XEventQueueWatch::XEventQueueWatch()
{
    startTimer (lookInterval);
}

XEventQueueWatch::~XEventQueueWatch()
{
    stopTimer();
}

void XEventQueueWatch::timerCallback()
{
    handOverWaitingEvents();
}

void XEventQueueWatch::handOverWaitingEvents()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr)
        return;

    int waiting = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        waiting = XEventsQueued (display, QueuedAlready);
    }

    // The framework's callback takes the lock itself and takes events until none is left.
    if (waiting > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (display));
}
