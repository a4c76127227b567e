// The log folder on macOS, where the Console finds a program's logs: from the home as on Linux, not
// by the framework's expansion of "~", which never ends when HOME is "~".
#include "Platform.h"
#include "PosixHome.h"

juce::File Platform::logFolder()
{
    const auto home = PosixHome::folder();
    return home == juce::File() ? juce::File() : home.getChildFile ("Library/Logs/Zentrak Firmware Updater");
}
