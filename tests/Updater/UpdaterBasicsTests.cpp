// What an updater is before it meets a device: its texts, its image, the DfuSe command blocks,
// the closing stage, and the resources compiled into the program.
#include "BinaryData.h"
#include "STM32USBUpdater.h"
#include "UIComponent.h"

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

namespace
{
    // The version macro is a string literal joined at compile time, so the expected text follows
    // the version the tests are built with.
    juce::String successText()
    {
        return "Zentrak firmware successfully updated to version " ZENTRAK_FIRMWARE_VERSION ".\n"
               "Switch the Zentrak off and on again to complete the Update.";
    }
} // namespace

// The success text is there from construction, before any stage has run, so having it does not
// show that an update took place.
TEST (NewUpdater, StartsWithTheSuccessTextAndNoLayout)
{
    STM32USBUpdater updater;
    EXPECT_EQ (successText(), updater.getExitInfoString());
    EXPECT_EQ (0, updater.getMemoryDescriptorCount());
    EXPECT_EQ (50, updater.pollInterval());
    EXPECT_FALSE (updater.isDeviceDetected());
}

// Both requests must return an error code when no device was detected. The three readings are
// taken after the failed getStatus, so they pin what a caller finds when no reply arrived.
TEST (NewUpdater, HasNoDeviceToTalkTo)
{
    STM32USBUpdater updater;
    EXPECT_EQ (LIBUSB_ERROR_NO_DEVICE, updater.clearStatus());
    EXPECT_EQ (LIBUSB_ERROR_NO_DEVICE, updater.getStatus());
    EXPECT_EQ (1000, updater.lastPollTimeout());
    EXPECT_EQ (14, updater.lastStatus());
    EXPECT_EQ (10, updater.lastState());
}

TEST (PostUpdate, FillsTheBarInTenPassesAtTheSlowerPace)
{
    // The same updater and progress go through all ten passes, since each pass builds on the one
    // before.
    STM32USBUpdater updater;
    Progress progress;

    for (int pass = 1; pass <= 9; ++pass)
    {
        EXPECT_EQ (stagePostUpdate, updater.postUpdateDevice (progress)) << "pass " << pass;
        EXPECT_EQ (100, updater.pollInterval());
        // A tolerance is needed because 0.1 has no exact binary form and repeated steps gather
        // rounding error.
        EXPECT_NEAR (pass * 0.1, progress, 1e-9);
    }

    EXPECT_EQ (stageComplete, updater.postUpdateDevice (progress));
    EXPECT_DOUBLE_EQ (1.0, progress);
}

TEST (DfuseCommand, CarriesTheAddressLeastSignificantByteFirst)
{
    // The wire form is one instruction byte followed by four address bytes. The address 0x12345678
    // must give 78 56 34 12, and its four different bytes reveal a swapped order that a
    // symmetrical address would hide.
    struct Case
    {
        DFUSE::Instruction instruction;
        unsigned int address;
        std::vector<unsigned char> wire;
    };

    const Case cases[] = {
        { DFUSE::SET_ADDRESS_POINTER, 0x08000000, { 0x21, 0x00, 0x00, 0x00, 0x08 } },
        { DFUSE::ERASE, 0x08000000, { 0x41, 0x00, 0x00, 0x00, 0x08 } },
        { DFUSE::ERASE, 0x12345678, { 0x41, 0x78, 0x56, 0x34, 0x12 } },
        { DFUSE::SET_ADDRESS_POINTER, 0xFFFFFFFF, { 0x21, 0xFF, 0xFF, 0xFF, 0xFF } },
    };

    for (const auto& c : cases)
    {
        DFUSE::Cmd cmd (c.instruction, c.address);
        // Comparing whole vectors checks the length along with the content: each command must be
        // exactly five bytes.
        EXPECT_EQ (c.wire, std::vector<unsigned char> (cmd.data(), cmd.data() + cmd.len()))
            << "command 0x" << std::hex << c.instruction << " at 0x" << c.address;
    }
}

TEST (EmbeddedResources, FirmwareImageStartsWithAVectorTable)
{
    // A new firmware image needs a new number here, and the page counts and progress fractions in
    // the complete-update test rest on the same size.
    ASSERT_EQ (71868, UIComponent::firmware_binSize);
    // Reads a little-endian word. Each byte is widened to unsigned before the shift, because a
    // byte of 0x80 or more shifted by 24 would not fit a signed int.
    const auto word = [] (int offset)
    {
        const auto* p = UIComponent::firmware_bin + offset;
        return (juce::uint32) p[0] | (juce::uint32) p[1] << 8 | (juce::uint32) p[2] << 16 | (juce::uint32) p[3] << 24;
    };

    // A Cortex-M vector table begins with the initial stack pointer, followed by the reset
    // handler's address.
    const auto stackPointer = word (0);
    const auto resetHandler = word (4);
    EXPECT_GE (stackPointer, 0x20000000u);
    // The upper bound is inclusive because the stack grows downwards and may start just past the
    // end of RAM.
    EXPECT_LE (stackPointer, 0x20100000u);
    EXPECT_EQ (1u, resetHandler & 1) << "Thumb bit";
    EXPECT_GE (resetHandler & ~1u, 0x08000000u);
    // The handler must lie within the image once that is placed at 0x08000000, so below
    // 0x080118bc. The Thumb bit is masked off as it is not part of the address.
    EXPECT_LT (resetHandler & ~1u, 0x08000000u + (juce::uint32) UIComponent::firmware_binSize);
}

// Reads the resource files at run time and compares them with the embedded bytes, so a file
// changed without rebuilding the resources shows up here.
TEST (EmbeddedResources, MatchTheFilesInResources)
{
    const auto resources = juce::File (ZENTRAK_RESOURCES_DIR);
    const std::pair<const char*, juce::MemoryBlock> embedded[] = {
        { "firmware.bin", { UIComponent::firmware_bin, (size_t) UIComponent::firmware_binSize } },
        { "productLogo.png", { UIComponent::productLogo_png, (size_t) UIComponent::productLogo_pngSize } },
        { "UpdaterIcon.png", { BinaryData::UpdaterIcon_png, (size_t) BinaryData::UpdaterIcon_pngSize } },
    };

    for (const auto& [name, bytes] : embedded)
    {
        juce::MemoryBlock file;
        ASSERT_TRUE (resources.getChildFile (name).loadFileAsData (file)) << name;
        EXPECT_TRUE (file == bytes) << name << " differs from the bytes compiled in";
    }
}

// Decoding proves that the embedded bytes form whole images; the sizes are fixed numbers that must
// change along with the artwork.
TEST (EmbeddedResources, LogoAndIconDecodeWithAlpha)
{
    const auto logo = juce::ImageFileFormat::loadFrom (UIComponent::productLogo_png, (size_t) UIComponent::productLogo_pngSize);
    ASSERT_TRUE (logo.isValid());
    EXPECT_EQ (146, logo.getWidth());
    EXPECT_EQ (39, logo.getHeight());
    EXPECT_TRUE (logo.hasAlphaChannel());

    const auto icon = juce::ImageFileFormat::loadFrom (BinaryData::UpdaterIcon_png, (size_t) BinaryData::UpdaterIcon_pngSize);
    ASSERT_TRUE (icon.isValid());
    EXPECT_EQ (1024, icon.getWidth());
    EXPECT_EQ (1024, icon.getHeight());
    EXPECT_TRUE (icon.hasAlphaChannel());
    EXPECT_EQ (0, icon.getPixelAt (0, 0).getAlpha()) << "transparent corner";
    EXPECT_GT (icon.getPixelAt (512, 100).getRed(), 200) << "red disc";
}

TEST (EmbeddedResources, IconIsFoundByNameOnly)
{
    // Starting from -1 makes the lookup's own write visible: a miss must set the size to 0, not
    // leave it alone.
    int size = -1;
    const auto* icon = BinaryData::getNamedResource ("UpdaterIcon_png", size);
    ASSERT_NE (nullptr, icon);
    EXPECT_EQ (BinaryData::UpdaterIcon_pngSize, size);
    // These are the eight signature bytes that open a PNG file.
    EXPECT_EQ (0, std::memcmp (icon, "\x89PNG\r\n\x1a\n", 8));

    size = -1;
    EXPECT_EQ (nullptr, BinaryData::getNamedResource (nullptr, size));
    EXPECT_EQ (0, size);

    // Near misses: the file name with its dot, the wrong case, and a resource that belongs to
    // UIComponent. The lookup accepts only the exact identifier.
    for (const char* name : { "", "UpdaterIcon.png", "updatericon_png", "productLogo_png" })
    {
        size = -1;
        EXPECT_EQ (nullptr, BinaryData::getNamedResource (name, size)) << name;
        EXPECT_EQ (0, size) << name;
    }

    ASSERT_EQ (1, BinaryData::namedResourceListSize);
    EXPECT_STREQ ("UpdaterIcon_png", BinaryData::namedResourceList[0]);
}
