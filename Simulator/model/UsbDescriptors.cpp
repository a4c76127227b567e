// Descriptors and strings as a real ROM presents them (dfu-util device-logs: stm32f4discovery.lsusb,
// stm32f107.lsusb), with the descriptor faults applied.

#include "UsbDescriptors.h"

#include "LayoutString.h"

#include <algorithm>

namespace ZentrakSim
{

namespace
{
    constexpr std::size_t maxStringUnits = 126;   // bLength is a byte: 2 + 2 * 126 = 254

    // Appends the low byte first, the order USB uses for 16-bit fields: 0x0102 goes out as 02 01.
    void put16 (std::vector<std::uint8_t>& v, std::uint16_t x)
    {
        v.push_back (static_cast<std::uint8_t> (x & 0xFF));
        v.push_back (static_cast<std::uint8_t> (x >> 8));
    }
}

std::vector<std::uint8_t> UsbDescriptors::deviceDescriptor() const
{
    // The length byte is fixed, so the fields below must add up to it: 2 + 2 + 4 + 3 x 2 + 4 = 18.
    std::vector<std::uint8_t> d { 18, DT_DEVICE };
    put16 (d, profile.bcdUSB);
    d.insert (d.end(), { 0x00, 0x00, 0x00, 64 });   // class in the interfaces; bMaxPacketSize0 64
    put16 (d, profile.idVendor);
    put16 (d, profile.idProduct);
    put16 (d, profile.bcdDevice);
    d.insert (d.end(), { 1, 2, 3, 1 });               // iManufacturer, iProduct, iSerialNumber, one configuration
    return d;
}

std::vector<std::uint8_t> UsbDescriptors::functionalDescriptor() const
{
    std::vector<std::uint8_t> d { 9, DT_DFU_FUNCTIONAL, profile.bmAttributes };
    put16 (d, profile.wDetachTimeOut);
    put16 (d, profile.wTransferSize);
    put16 (d, profile.bcdDFUVersion);
    return d;
}

std::vector<std::uint8_t> UsbDescriptors::configurationDescriptor() const
{
    // Everything after the 9-byte header is collected first, because the header carries the total
    // length.
    std::vector<std::uint8_t> body;

    if (faults.dfuInterfaceOne)   // a vendor-specific interface 0 with no endpoints before the DFU interface
        body.insert (body.end(), { 9, DT_INTERFACE, 0, 0, 0, 0xFF, 0x00, 0x00, 0 });

    // A profile without layouts still gets one alt setting, in step with altSettingCount().
    const auto count = std::max<std::size_t> (1, profile.layouts.size());
    for (std::size_t i = 0; i < count; ++i)
    {
        // Class 0xFE, subclass 1 is what marks an interface as DFU; protocol 2 means DFU mode, 1
        // run-time mode. noDfuInterface overrides runtimeProtocol, since all three values then
        // turn vendor-specific.
        const std::uint8_t cls = faults.noDfuInterface ? 0xFF : 0xFE;
        const std::uint8_t sub = faults.noDfuInterface ? 0x00 : 0x01;
        const std::uint8_t proto = faults.noDfuInterface ? 0x00 : (faults.runtimeProtocol ? 0x01 : 0x02);
        // The last byte is the string index: alt setting 0 names string 4, alt 1 string 5, which
        // stringDescriptor() maps back with index - 4. Index 0 means no string.
        body.insert (body.end(), { 9, DT_INTERFACE, static_cast<std::uint8_t> (dfuInterface()), static_cast<std::uint8_t> (i),
                                   0, cls, sub, proto, static_cast<std::uint8_t> (i < profile.layouts.size() ? 4 + i : 0) });
    }

    // One functional descriptor follows the last alt setting and serves them all.
    if (! faults.noDfuInterface)
    {
        const auto f = functionalDescriptor();
        body.insert (body.end(), f.begin(), f.end());
    }

    std::vector<std::uint8_t> d { 9, DT_CONFIG };
    // The total covers this header too: four layouts give 9 + 4 x 9 + 9 = 54, and the extra
    // interface 0 makes it 63.
    put16 (d, static_cast<std::uint16_t> (9 + body.size()));
    d.insert (d.end(), { static_cast<std::uint8_t> (interfaceCount()), 1, 0, 0xC0, 50 });   // value 1, self powered, 100 mA
    d.insert (d.end(), body.begin(), body.end());
    return d;
}

std::optional<std::vector<std::uint8_t>> UsbDescriptors::stringDescriptor (unsigned index) const
{
    if (index == 0)
        return std::vector<std::uint8_t> { 4, DT_STRING, 0x09, 0x04 };   // LANGID English (US)

    std::string text;
    bool layout = false;
    // Indexes 0 to 3 are taken before the subtraction, so index - 4 can't wrap around. An index
    // past the last layout yields nullopt. Only layout strings are open to the faults below.
    if (index == 1)       text = profile.manufacturer;
    else if (index == 2)  text = profile.product;
    else if (index == 3)  text = profile.serial;
    else if (index - 4 < profile.layouts.size()) { text = profile.layouts[index - 4]; layout = true; }
    else                  return std::nullopt;

    if (layout && faults.layout == LayoutFault::Padded)
        text = paddedLayoutString (text);

    const bool strayByte = layout && (faults.layout == LayoutFault::OddLength || faults.layout == LayoutFault::Longest);
    // Spaces go in before the first '/', so the rest of the layout stays intact at the end. A
    // 40-character text gains 86 and fills all 126 units.
    if (layout && faults.layout == LayoutFault::Longest && text.size() < maxStringUnits)
        text.insert (text.find ('/'), maxStringUnits - text.size(), ' ');

    // Each char becomes one 16-bit unit, with no UTF-8 decoding.
    std::vector<std::uint16_t> units (text.begin(), text.end());
    if (layout && faults.layout == LayoutFault::Garbage)
        units.insert (units.end(), { 0x0010, 0x00A5, 0xFFFF, 'Z', 0x007F, 0x3131, 0x00C3 });
    // The cut comes after the garbage is added, so a long layout may lose part of it, but the
    // length byte can't overflow.
    if (units.size() > maxStringUnits)
        units.resize (maxStringUnits);

    std::vector<std::uint8_t> d { static_cast<std::uint8_t> (2 + 2 * units.size()), DT_STRING };
    for (auto u : units)
        put16 (d, u);

    if (strayByte)   // half a unit: a host that reads it as a character shows 'X'
    {
        // The length is set again to count the odd byte. With 126 units it goes from 254 to 255,
        // the most a byte can hold.
        d.push_back ('X');
        d[0] = static_cast<std::uint8_t> (d.size());
    }

    // Only the claim grows, not the data: 40 characters make 82 bytes but announce 136. The cap
    // keeps the sum within a byte.
    if (layout && faults.layout == LayoutFault::Truncated)   // F42x: bLength claims more bytes than are sent
        d[0] = static_cast<std::uint8_t> (std::min<std::size_t> (254, d.size() + 54));

    return d;
}

} // namespace ZentrakSim
