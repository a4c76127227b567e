/*
 * Turns an address, raw descriptor bytes and a serial number into umockdev device text, reading
 * the IDs out of the descriptors so that the two cannot disagree.
 */
#include "SysfsEntry.h"

#include "HexText.h"

#include <cstdio>
#include <sstream>

namespace ZentrakSim
{

namespace
{
    std::string hex4 (unsigned value)
    {
        char digits[5];
        std::snprintf (digits, sizeof (digits), "%04x", value & 0xffff);
        return digits;
    }

    std::string decimal3 (unsigned value)
    {
        char digits[4];
        std::snprintf (digits, sizeof (digits), "%03u", value);
        return digits;
    }
}

std::string sysfsEntry (const UsbAddress& address, const std::vector<std::uint8_t>& descriptors, const std::string& serialNumber)
{
    // Device descriptor fields (USB 2.0, table 9-8) for the attributes udev-based tools read.
    const auto field16 = [&descriptors] (std::size_t offset) -> unsigned
    {
        // Little-endian: bytes 0x34 0x12 at the offset give 0x1234. Both bytes must exist, so
        // offset 8 needs at least 10 bytes; a shorter block yields 0.
        return descriptors.size() > offset + 1 ? unsigned (descriptors[offset] | (descriptors[offset + 1] << 8)) : 0u;
    };
    const unsigned idVendor = field16 (8), idProduct = field16 (10), bcdDevice = field16 (12);

    std::ostringstream entry;
    // The escaped \n in the A: lines is the newline within the attribute value, the real one ends
    // the line. PRODUCT is unpadded hex: 0x0abc prints as abc there but as 0abc in idVendor.
    entry << "P: " << address.devicePath() << "\n"
          << "E: SUBSYSTEM=usb\n"
          << "E: DEVTYPE=usb_device\n"
          << "E: DEVNAME=" << address.devNode() << "\n"
          << "E: BUSNUM=" << decimal3 (address.busNumber) << "\n"
          << "E: DEVNUM=" << decimal3 (address.deviceNumber) << "\n"
          << "E: PRODUCT=" << std::hex << idVendor << "/" << idProduct << "/" << bcdDevice << std::dec << "\n"
          << "A: busnum=" << address.busNumber << "\\n\n"
          << "A: devnum=" << address.deviceNumber << "\\n\n"
          << "A: bConfigurationValue=1\\n\n"
          << "A: speed=12\\n\n"
          << "A: idVendor=" << hex4 (idVendor) << "\\n\n"
          << "A: idProduct=" << hex4 (idProduct) << "\\n\n"
          << "A: serial=" << serialNumber << "\\n\n"
          << "H: descriptors=" << hexBytes (descriptors, "") << "\n";
    return entry.str();
}

} // namespace ZentrakSim
