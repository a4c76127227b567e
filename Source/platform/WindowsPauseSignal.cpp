// The pauses of a thread on Windows: a Windows event. The framework's wait is a
// std::condition_variable there, which MinGW-w64's threads library (the program's build) turns into
// a wait rounded up to the next whole millisecond and timed again against the system clock: every
// pause ended 1 to 2 ms late. The system ends a wait on an event on time.
#include "Platform.h"

#include <windows.h>

struct Platform::PauseSignal::Native
{
    const HANDLE event;   // reset by the wait it ends
};

Platform::PauseSignal::PauseSignal (juce::Thread&) : native (new Native { CreateEventW (nullptr, FALSE, FALSE, nullptr) })
{
    jassert (native->event != nullptr);
}

Platform::PauseSignal::~PauseSignal()
{
    CloseHandle (native->event);
}

bool Platform::PauseSignal::wait (int milliseconds) const
{
    return WaitForSingleObject (native->event, (DWORD) juce::jmax (0, milliseconds)) == WAIT_OBJECT_0;
}

void Platform::PauseSignal::wake() const
{
    SetEvent (native->event);
}
