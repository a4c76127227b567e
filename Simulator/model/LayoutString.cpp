// The DfuSe memory layout string (UM0290): "@Name/0xADDR/NN*SSSut[,NN*SSSut]..[/0xADDR/...]".
// The model builds its memories from its profile's strings with this parser.

#include "LayoutString.h"

#include <algorithm>
#include <cctype>

namespace ZentrakSim
{

namespace
{
    // Reads digits from pos until the first character that is not a digit in this base, and leaves
    // pos there. Fails if there is no digit at all or the value exceeds 32 bits; in the second
    // case pos stays on the digit that went too far, which the caller's error offset then shows.
    bool readNumber (const std::string& s, std::size_t& pos, int base, std::uint64_t& value)
    {
        const auto start = pos;
        value = 0;

        while (pos < s.size())
        {
            const auto c = static_cast<unsigned char> (s[pos]);
            int digit = -1;

            if (std::isdigit (c))
                digit = c - '0';
            else if (base == 16 && std::isxdigit (c))
                digit = std::tolower (c) - 'a' + 10;

            if (digit < 0)
                break;

            value = value * static_cast<std::uint64_t> (base) + static_cast<std::uint64_t> (digit);
            if (value > 0xFFFFFFFFull)
                return false;
            ++pos;
        }

        return pos > start;
    }
}

// Walks the string once with pos, one outer pass per address and one inner pass per sector group.
// Success means at least one segment, since each group either adds one or ends the parse.
bool parseLayoutString (const std::string& layout, std::vector<MemorySegment>& segments, std::string& error)
{
    std::vector<MemorySegment> result;

    if (layout.empty() || layout[0] != '@')
    {
        error = "layout string does not start with '@': \"" + layout + "\"";
        return false;
    }

    auto pos = layout.find ('/');
    if (pos == std::string::npos)
    {
        error = "layout string has no '/' after the name: \"" + layout + "\"";
        return false;
    }

    while (pos < layout.size() && layout[pos] == '/')
    {
        ++pos;   // past '/'
        // A string ending in '/' is caught here too: pos then equals the size, which compare
        // accepts as an empty remainder.
        if (layout.compare (pos, 2, "0x") != 0 && layout.compare (pos, 2, "0X") != 0)
        {
            error = "layout string: expected 0x address at offset " + std::to_string (pos) + ": \"" + layout + "\"";
            return false;
        }
        pos += 2;

        std::uint64_t address = 0;
        if (! readNumber (layout, pos, 16, address) || pos >= layout.size() || layout[pos] != '/')
        {
            error = "layout string: bad address at offset " + std::to_string (pos) + ": \"" + layout + "\"";
            return false;
        }
        ++pos;   // past '/'

        // Groups after one address lie back to back. After 0x08000000/04*016Kg,01*064Kg the first
        // group takes 4 * 16384 bytes, so the second starts at 0x08010000.
        auto base = address;

        for (;;)
        {
            std::uint64_t count = 0, size = 0;

            // The increment past '*' runs only once the '*' has been seen, so a failure leaves pos
            // where reading stopped.
            if (! readNumber (layout, pos, 10, count) || pos >= layout.size() || layout[pos] != '*'
                || ! readNumber (layout, ++pos, 10, size))
            {
                error = "layout string: bad sector group at offset " + std::to_string (pos) + ": \"" + layout + "\"";
                return false;
            }

            // One optional unit character: K and M scale the size, while a blank or B leaves it in
            // bytes. The type letter may also follow the digits directly.
            if (pos < layout.size() && layout[pos] == 'K')       { size *= 1024; ++pos; }
            else if (pos < layout.size() && layout[pos] == 'M')  { size *= 1024 * 1024; ++pos; }
            else if (pos < layout.size() && (layout[pos] == ' ' || layout[pos] == 'B')) { ++pos; }

            if (pos >= layout.size() || layout[pos] < 'a' || layout[pos] > 'g')
            {
                error = "layout string: expected a type letter a..g at offset " + std::to_string (pos) + ": \"" + layout + "\"";
                return false;
            }

            // The end may be exactly 0x100000000, so that a segment can include the last 32-bit
            // address.
            if (count == 0 || size == 0 || base + count * size > 0x100000000ull)
            {
                error = "layout string: empty or oversized sector group at offset " + std::to_string (pos) + ": \"" + layout + "\"";
                return false;
            }

            MemorySegment segment;
            segment.base = static_cast<std::uint32_t> (base);
            segment.pageCount = static_cast<std::uint32_t> (count);
            segment.pageSize = static_cast<std::uint32_t> (size);
            segment.type = layout[pos];
            result.push_back (segment);
            base += count * size;
            ++pos;

            if (pos < layout.size() && layout[pos] == ',')
            {
                ++pos;
                continue;
            }
            break;
        }
    }

    // Trailing blanks are accepted; anything else left over rejects the whole string.
    while (pos < layout.size() && layout[pos] == ' ')
        ++pos;

    if (pos != layout.size())
    {
        error = "layout string: unexpected characters at offset " + std::to_string (pos) + ": \"" + layout + "\"";
        return false;
    }

    // Assigned only here, so a failed parse leaves the caller's segments as they were.
    segments = std::move (result);
    return true;
}

// Turns "@Flash /0x08000000/128*2Kg" into "@Flash   /0x08000000/0128*0002Kg". The layout is not
// validated; without a '/' or with one at the very start it comes back unchanged.
std::string paddedLayoutString (const std::string& layout)
{
    const auto nameEnd = layout.find ('/');
    if (nameEnd == std::string::npos || nameEnd == 0)
        return layout;

    // Blanks already after the name are dropped first, so padding a padded string does not widen
    // it.
    std::string padded = layout.substr (0, layout.find_last_not_of (' ', nameEnd - 1) + 1) + "   ";
    // Every number before or after a '*' is a count or a size; addresses have neither.
    for (std::size_t i = nameEnd; i < layout.size();)
    {
        const auto digitsEnd = layout.find_first_not_of ("0123456789", i);
        const auto end = digitsEnd == std::string::npos ? layout.size() : digitsEnd;
        // The 0 of "0x" follows a '/' but no '*' follows it, and the address digits follow an 'x',
        // so neither is padded. Reading i - 1 is valid because nameEnd is above 0.
        const bool isNumber = end > i && (layout[i - 1] == '/' || layout[i - 1] == ',' || layout[i - 1] == '*')
                              && (layout[i - 1] == '*' || (end < layout.size() && layout[end] == '*'));
        if (isNumber && end - i < 4)
            padded += std::string (4 - (end - i), '0');
        // Copies a whole digit run or, where there is none, one other character, so the loop
        // always advances.
        padded += layout.substr (i, std::max<std::size_t> (end - i, 1));
        i += std::max<std::size_t> (end - i, 1);
    }
    return padded;
}

} // namespace ZentrakSim
