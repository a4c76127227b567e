/*
 * Holds what updaters share whatever the device: the image to write, the outcome text and a
 * loggable form of memory segments.
 */
#include "Updater.h"

#include "DebugLog.h"
#include "UIComponent.h"

const char* const Updater::firmwareVersion = ZENTRAK_FIRMWARE_VERSION;   // set by the build

juce::String Updater::successText()
{
    return juce::String ("Zentrak firmware successfully updated to version ") + firmwareVersion
         + ".\nSwitch the Zentrak off and on again to complete the Update.";
}

Updater::Updater()
    : Updater (UIComponent::firmware_bin, (juce::uint64) UIComponent::firmware_binSize)
{
}

// The exit text starts out as success, so a failing operation has to replace it before returning
// stageFailed.
Updater::Updater (const unsigned char* imageData, juce::uint64 imageSize)
    : firmwareData (imageData),
      firmwareSize (imageSize),
      exitInfoString (successText())
{
}

Updater::~Updater() = default;

juce::String Updater::MemDesc::describe() const
{
    // The address loses leading zeros (0x08000000 shows as 0x8000000), and the type prints as its
    // character code, 103 for 'g'.
    return "Memory desc: 0x" + juce::String::toHexString ((int) baseAdrs)
         + " - " + juce::String (pageCount) + "sectors of " + juce::String (pageSize)
         + "bytes. Type: " + juce::String ((int) (unsigned char) pageType);
}

void Updater::MemDesc::dbgDump() const
{
    DebugLog::write (describe());
}
