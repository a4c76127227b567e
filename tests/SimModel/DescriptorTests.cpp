// Descriptors and strings as real ROMs present them (dfu-util's device-logs: stm32f4discovery.lsusb,
// stm32f107.lsusb and the other ROMs' listings).

#include "SimModelHost.h"
#include "TestCaseName.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ZentrakSim;
using namespace ZentrakSim::Testing;

namespace
{
    using Bytes = std::vector<std::uint8_t>;

    // Keeps the low byte of each UTF-16LE unit and skips the two header bytes, bLength and
    // bDescriptorType. The condition i + 1 < size leaves out half a unit at the end, and a reply
    // of two bytes or fewer gives an empty string.
    std::string asciiOf (const Bytes& d)
    {
        std::string s;
        for (std::size_t i = 2; i + 1 < d.size(); i += 2)
            s += static_cast<char> (d[i]);
        return s;
    }

    // The profile must be a name that makeProfile knows, because its result is dereferenced at
    // once. A fault string that does not parse fails the test through EXPECT_TRUE, but the device
    // is still built and the test runs on.
    SimulatedZentrak make (const std::string& profile, const std::string& faults = "")
    {
        Faults f;
        std::string error;
        EXPECT_TRUE (parseFaults (faults, f, error)) << error;
        return SimulatedZentrak (*makeProfile (profile), f);
    }
}

// stm32f107.lsusb: self-powered, 100 mA; two alt settings; the functional descriptor once, last.
const Bytes twoAltConfiguration {
    0x09, 0x02, 36, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x32,
    0x09, 0x04, 0x00, 0x00, 0x00, 0xFE, 0x01, 0x02, 0x04,
    0x09, 0x04, 0x00, 0x01, 0x00, 0xFE, 0x01, 0x02, 0x05,
    0x09, 0x21, 0x0B, 0xFF, 0x00, 0x00, 0x08, 0x1A, 0x01 };

TEST (Descriptors, ZentrakDeviceDescriptorIsTheRomOne)
{
    SimulatedZentrak z;
    // Two-byte fields are little-endian: 83 04 is idVendor 0x0483, 11 DF is idProduct 0xDF11 and
    // 00 22 is bcdDevice 0x2200. The 01 02 03 near the end are the string indexes of manufacturer,
    // product and serial, which the string tests below ask for.
    const Bytes expected { 0x12, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40, 0x83, 0x04, 0x11, 0xDF, 0x00, 0x22, 0x01, 0x02, 0x03, 0x01 };
    EXPECT_EQ (hexBytes (z.deviceDescriptor()), hexBytes (expected));
}

TEST (Descriptors, ZentrakConfigurationHasTwoAltSettingsAndTheFunctionalDescriptorLast)
{
    SimulatedZentrak z;
    // The length is 36 bytes: 9 for the configuration, 9 for each of the two alt settings and 9
    // for the functional descriptor.
    EXPECT_EQ (hexBytes (z.configurationDescriptor()), hexBytes (twoAltConfiguration));
}

// The expected blob is joined from the device's own two descriptors, so this checks only their
// order and that nothing stands between or after them. The bytes themselves are pinned by the two
// tests above.
TEST (Descriptors, SysfsBlobIsDeviceThenConfiguration)
{
    SimulatedZentrak z;
    auto expected = z.deviceDescriptor();
    const auto config = z.configurationDescriptor();
    expected.insert (expected.end(), config.begin(), config.end());
    EXPECT_EQ (z.sysfsDescriptors(), expected);
}

// What each real ROM's listing shows, by profile: every profile needs its row here.
struct RomDescriptors
{
    // The key that the parameterised test looks up. It is compared with a std::string there, so by
    // content and not by pointer.
    const char* profile;
    std::uint16_t bcdUSB;
    std::uint16_t bcdDevice;
    const char* product;
    unsigned alts;
    // Follows from alts: 9 + 9 * alts + 9, so two alt settings give 36 and the four of f4 give 54.
    std::uint16_t wTotalLength;
    std::uint16_t wTransferSize;
};

const RomDescriptors romDescriptors[] = {
    { "zentrak", 0x0100, 0x2200, "STM32  BOOTLOADER", 2, 36, 2048 },
    { "f107",    0x0100, 0x2000, "STM32 0x418 DFU Bootloader", 2, 36, 2048 },
    { "f4",      0x0100, 0x2200, "STM32  BOOTLOADER", 4, 54, 2048 },
    { "f072",    0x0100, 0x2200, "STM32  BOOTLOADER", 2, 36, 2048 },
    { "h7",      0x0200, 0x0200, "DFU in FS Mode",    2, 36, 2048 },
    { "g4",      0x0200, 0x0200, "DFU in FS Mode",    2, 36, 1024 },
};

// The parameter is a profile name. It is a std::string, as profileNames() supplies the values.
class ProfileDescriptors : public ::testing::TestWithParam<std::string> {};

TEST_P (ProfileDescriptors, MatchTheRealRom)
{
    const auto& profile = GetParam();
    const auto row = std::find_if (std::begin (romDescriptors), std::end (romDescriptors),
                                   [&] (const auto& r) { return r.profile == profile; });
    // Has to be the fatal ASSERT: the next statement dereferences row, which would be the end of
    // the array for a profile without an entry.
    ASSERT_NE (row, std::end (romDescriptors))
        << "profile " << profile << " has no row in romDescriptors (DescriptorTests.cpp): its ROM's bcdUSB, bcdDevice, "
           "product string, alt settings, wTotalLength and wTransferSize";
    const auto& c = *row;

    auto z = make (profile);
    const auto d = z.deviceDescriptor();
    // Puts the little-endian pair together: 00 01 reads as 0x0100.
    EXPECT_EQ (d[2] | (d[3] << 8), c.bcdUSB);
    EXPECT_EQ (d[12] | (d[13] << 8), c.bcdDevice);
    EXPECT_EQ (z.altSettingCount(), c.alts);

    const auto cfg = z.configurationDescriptor();
    EXPECT_EQ (cfg[2] | (cfg[3] << 8), c.wTotalLength);
    EXPECT_EQ (cfg.size(), c.wTotalLength);
    // The functional descriptor is found from the end, as the last nine bytes, so the same code
    // serves any number of alt settings. Its byte 1 is the type 0x21 and its bytes 5 and 6 are
    // wTransferSize: 00 08 reads as 2048.
    const auto* f = &cfg[cfg.size() - 9];
    EXPECT_EQ (f[1], 0x21);
    EXPECT_EQ (f[5] | (f[6] << 8), c.wTransferSize);

    Host h (z);
    // The arguments are descriptor type 3 (string), index, wLength and language ID. 255 is the
    // most that bLength can tell, so no string is cut by the request.
    EXPECT_EQ (asciiOf (h.getDescriptor (3, 2, 255, 0x0409).data), c.product);
    EXPECT_EQ (asciiOf (h.getDescriptor (3, 1, 255, 0x0409).data), "STMicroelectronics");
    // Strings 1 to 3 are manufacturer, product and serial, so the layout of alt setting i is
    // string 4 + i: f4 has its four at 4 to 7.
    for (unsigned i = 0; i < c.alts; ++i)
        EXPECT_EQ (asciiOf (h.getDescriptor (3, static_cast<std::uint8_t> (4 + i), 255, 0x0409).data), z.profile().layouts[i]);
}

// The names come from the model and not from the table, so a new profile is tested without a
// change here and fails until it has its row.
INSTANTIATE_TEST_SUITE_P (AllProfiles, ProfileDescriptors, ::testing::ValuesIn (profileNames()), NamedByParameter());

// The other direction of the check above: a row whose profile was renamed or removed would
// otherwise just never be looked up.
TEST (Descriptors, EveryRowIsAProfile)
{
    const auto names = profileNames();
    for (const auto& row : romDescriptors)
        EXPECT_NE (std::find (names.begin(), names.end(), row.profile), names.end()) << row.profile << " is no profile";
}

TEST (Descriptors, StringZeroIsEnglishUs)
{
    SimulatedZentrak z;
    Host h (z);
    const auto r = h.getDescriptor (3, 0, 255);
    EXPECT_EQ (r.outcome, ControlOutcome::Ack);
    // Four bytes long, type 3, then the one language ID 0x0409 in little-endian order.
    EXPECT_EQ (hexBytes (r.data), "04 03 09 04");
}

namespace
{
    /** String descriptors 1, 2, 3, ... are these, and the next index stalls. */
    void expectStrings (SimulatedZentrak& z, const std::vector<std::string>& strings)
    {
        Host h (z);
        std::uint8_t index = 1;
        for (const auto& text : strings)
            EXPECT_EQ (asciiOf (h.getDescriptor (3, index++, 255, 0x0409).data), text);
        // The loop leaves index one past the last expected string, so this catches a string too
        // many, as the loop catches one too few.
        EXPECT_EQ (h.getDescriptor (3, index, 255, 0x0409).outcome, ControlOutcome::Stall);
    }
}

TEST (Descriptors, StringsAreManufacturerProductSerialThenLayouts)
{
    SimulatedZentrak z;
    expectStrings (z, { "STMicroelectronics", "STM32  BOOTLOADER", "3574364C3034",
                        "@Internal Flash  /0x08000000/128*002Kg", "@Option Bytes  /0x1FFFF800/01*016 e" });
}

// dfu-util's stm32f107.lsusb: the whole device and configuration descriptors, and the strings.
TEST (Descriptors, F107IsTheF105F107Rom)
{
    auto z = make ("f107");
    // Differs from the default device in bcdDevice alone, 0x2000 in place of 0x2200.
    const Bytes device { 0x12, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40, 0x83, 0x04, 0x11, 0xDF, 0x00, 0x20, 0x01, 0x02, 0x03, 0x01 };
    EXPECT_EQ (hexBytes (z.deviceDescriptor()), hexBytes (device));
    EXPECT_EQ (hexBytes (z.configurationDescriptor()), hexBytes (twoAltConfiguration));
    expectStrings (z, { "STMicroelectronics", "STM32 0x418 DFU Bootloader", "STM32",
                        "@Internal Flash  /0x08000000/128*002Kg", "@Option Bytes  /0x1FFFF800/01*016 g" });
}

TEST (Descriptors, SerialIsSettableThroughTheProfile)
{
    // The profile is a copy and is changed before the device is built from it.
    auto p = *makeProfile ("zentrak");
    p.serial = "0123456789AB";
    SimulatedZentrak z (p);
    Host h (z);
    EXPECT_EQ (asciiOf (h.getDescriptor (3, 3, 255, 0x0409).data), "0123456789AB");
}

TEST (Descriptors, RepliesAreCutToWLength)
{
    SimulatedZentrak z;
    Host h (z);
    EXPECT_EQ (h.getDescriptor (1, 0, 8).data.size(), 8u);
    EXPECT_EQ (h.getDescriptor (2, 0, 9).data.size(), 9u);
    EXPECT_EQ (h.getDescriptor (3, 4, 2).data.size(), 2u);
    // The layout string has 38 characters of two bytes each, and the header adds 2: 78, although
    // only two bytes were asked for.
    EXPECT_EQ (h.getDescriptor (3, 4, 2).data[0], 2 + 2 * 38);   // bLength still tells the full size
}

TEST (Descriptors, UnknownDescriptorTypesStall)
{
    SimulatedZentrak z;
    Host h (z);
    EXPECT_EQ (h.getDescriptor (6, 0, 10).outcome, ControlOutcome::Stall);   // device qualifier: full-speed only
    EXPECT_EQ (h.getDescriptor (2, 1, 9).outcome, ControlOutcome::Stall);    // only one configuration
}

TEST (Descriptors, OtherStandardRequests)
{
    SimulatedZentrak z;
    // The braces hold the setup packet in its order on the bus: bmRequestType, bRequest, wValue,
    // wIndex, wLength.
    EXPECT_EQ (hexBytes (z.handleControl ({ 0x80, 8, 0, 0, 1 }).data), "01");            // GET_CONFIGURATION
    EXPECT_EQ (z.handleControl ({ 0x00, 9, 1, 0, 0 }).outcome, ControlOutcome::Ack);     // SET_CONFIGURATION
    EXPECT_EQ (z.handleControl ({ 0x01, 11, 1, 0, 0 }).outcome, ControlOutcome::Ack);    // SET_INTERFACE alt 1
    EXPECT_EQ (z.currentAltSetting(), 1u);
    EXPECT_EQ (hexBytes (z.handleControl ({ 0x81, 10, 0, 0, 1 }).data), "01");           // GET_INTERFACE
    EXPECT_EQ (z.handleControl ({ 0x01, 11, 2, 0, 0 }).outcome, ControlOutcome::Stall);  // no alt 2
    EXPECT_EQ (hexBytes (z.handleControl ({ 0x81, 6, 0x2100, 0, 9 }).data), "09 21 0B FF 00 00 08 1A 01");
    EXPECT_EQ (z.handleControl ({ 0x40, 1, 0, 0, 0 }).outcome, ControlOutcome::Stall);   // vendor request
    // Of the seven requests above, six are standard ones. The SET_INTERFACE that stalled is among
    // them, so a refused request is counted too.
    EXPECT_EQ (z.requestCount (RequestKind::Standard), 6u);
    EXPECT_EQ (z.requestCount (RequestKind::Other), 1u);
}
