// The log folder on Linux, as the XDG base directory specification places a program's state.
#include "Platform.h"
#include "PosixHome.h"

juce::File Platform::logFolder()
{
    const auto stateHome = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    if (PosixHome::startsAtTheRoot (stateHome))
        return juce::File (stateHome).getChildFile ("zentrak-firmware-updater");

    const auto home = PosixHome::folder();
    return home == juce::File() ? juce::File() : home.getChildFile (".local/state/zentrak-firmware-updater");
}
