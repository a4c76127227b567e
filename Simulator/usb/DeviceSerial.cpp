/*
 * Derives a distinct serial by adding the index to a hex base, or by appending it to any other
 * base.
 */
#include "DeviceSerial.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace ZentrakSim
{

std::string serialForDevice (const std::string& base, unsigned index)
{
    if (index == 0)
        return base;

    // Sixteen hex digits are the most that fit 64 bits.
    const bool hexDigits = ! base.empty() && base.size() <= 16
                        && base.find_first_not_of ("0123456789ABCDEFabcdef") == std::string::npos;
    if (! hexDigits)
        return base + "-" + std::to_string (index);

    const auto value = std::strtoull (base.c_str(), nullptr, 16) + index;
    char text[17];
    std::snprintf (text, sizeof (text), "%0*llX", int (base.size()), value);
    // Keeps the width on overflow: "FF" with index 1 prints as "100" and becomes "00".
    return std::string (text).substr (std::string (text).size() - base.size());
}

} // namespace ZentrakSim
