// The memory layout string parser, fed strings as a device's string descriptor delivers them.
#include "DfuseLayout.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The descriptor arrives in a 128-byte buffer as ASCII: other characters read as '?', and the
    // text ends at the first zero or after 127 characters.
    char text[128] = {};

    for (std::size_t i = 0; i < size && i < sizeof (text) - 1; ++i)
        text[i] = (data[i] & 0x80) != 0 ? '?' : (char) data[i];

    std::vector<Updater::MemDesc> segments;
    const auto outcome = DfuseLayout::parse (text, segments);

    if (outcome == DfuseLayout::Outcome::noPrefix && ! segments.empty())
        std::abort();

    for (const auto& segment : segments)
    {
        // Erasing and programming need pages that take up room, of a writable memory.
        if (segment.getPageSize() == 0 || segment.pageType != 'g')
            std::abort();

        // The erase and programming stages take the page size of the segment found for an address.
        const int index = DfuseLayout::findSegment (segments, segment.getBaseAdrs());

        if (index < 0 || index >= (int) segments.size())
            std::abort();
    }

    return 0;
}
