// The desktop on Windows and macOS: the desktop the program is started on is always there, and
// the framework's own quit is what ends the program (no SIGTERM, SIGHUP or display loss handling of its own).
#include "Platform.h"

struct Platform::StopSignals::Native {};

Platform::StopSignals::StopSignals (std::function<void()>) {}

Platform::StopSignals::~StopSignals() = default;

struct Platform::DisplayLoss::Native {};

Platform::DisplayLoss::DisplayLoss (std::function<void()>) {}

Platform::DisplayLoss::~DisplayLoss() = default;

juce::String Platform::displayProblem()
{
    return {};
}
