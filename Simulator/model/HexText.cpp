/*
 * Formats a 32-bit word or a run of bytes as upper-case hexadecimal text through small stack
 * buffers.
 */
#include "HexText.h"

#include <cstdio>

namespace ZentrakSim
{

std::string hexWord (std::uint32_t value)
{
    // Two characters of prefix, eight digits and the terminating null.
    char text[11];
    std::snprintf (text, sizeof (text), "0x%08X", static_cast<unsigned> (value));
    return text;
}

std::string hexBytes (const std::vector<std::uint8_t>& bytes, const char* separator, std::size_t max)
{
    std::string text;
    char digits[3];
    for (std::size_t i = 0; i < bytes.size() && i < max; ++i)
    {
        std::snprintf (digits, sizeof (digits), "%02X", bytes[i]);
        text += (i == 0 ? "" : separator) + std::string (digits);
    }
    // With max 2, A5 5A FF becomes "A5 5A ...".
    if (bytes.size() > max)
        text += " ...";
    return text;
}

} // namespace ZentrakSim
