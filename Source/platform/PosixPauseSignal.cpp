// The pauses of a thread on Linux and macOS: the framework thread's own wait and notify.
#include "Platform.h"

struct Platform::PauseSignal::Native
{
    juce::Thread& thread;
};

Platform::PauseSignal::PauseSignal (juce::Thread& thread) : native (new Native { thread }) {}

Platform::PauseSignal::~PauseSignal() = default;

bool Platform::PauseSignal::wait (int milliseconds) const
{
    return native->thread.wait (milliseconds);
}

void Platform::PauseSignal::wake() const
{
    native->thread.notify();
}
