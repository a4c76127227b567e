// The memory layout string parser, fed strings as a device's string descriptor delivers them.
#include "STM32USBUpdater.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The descriptor arrives in a 128-byte buffer as ASCII: other characters read as '?', and the
    // text ends at the first zero or after 127 characters.
    char text[128] = {};

    for (std::size_t i = 0; i < size && i < sizeof (text) - 1; ++i)
        text[i] = (data[i] & 0x80) != 0 ? '?' : (char) data[i];

    STM32USBUpdater updater;
    const int result = updater.parseSTMStringDescriptor (text);

    if (result != 0 && result != -1)
        std::abort();

    for (int i = 0; i < updater.getMemoryDescriptorCount(); ++i)
    {
        const auto& segment = updater.getMemoryDescriptor ((unsigned int) i);

        // Erasing and programming need pages that take up room, of a writable memory.
        if (segment.getPageSize() == 0 || segment.pageType != 'g')
            std::abort();
    }

    return 0;
}
