/*
 * Moves the simulated internal flash in and out of a flat byte vector, computes a CRC-32 and
 * judges a flashed image. The flat form joins the segments in order, so address gaps between them
 * vanish and a position in the vector is not an address offset. Reading, writing and checking walk
 * the segments in the same order, which is what makes their offsets agree. The file helpers carry
 * such vectors to and from disk.
 */
#include "FlashImage.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ZentrakSim
{

std::vector<std::uint8_t> readInternalFlash (const SimulatedZentrak& device)
{
    std::vector<std::uint8_t> flash;
    for (const auto& segment : device.segments (0))
    {
        const auto bytes = device.readMemory (segment.base, std::size_t (segment.end() - segment.base));
        flash.insert (flash.end(), bytes.begin(), bytes.end());
    }
    return flash;
}

bool writeInternalFlash (SimulatedZentrak& device, const std::vector<std::uint8_t>& contents)
{
    const auto segments = device.segments (0);
    std::size_t total = 0;
    for (const auto& segment : segments)
        total += std::size_t (segment.end() - segment.base);
    if (contents.size() != total)
        return false;

    // offset counts the flat bytes used so far, while segment.base is a device address. With
    // segments of 0x4000 and 0x10000 bytes, the second is filled from contents[0x4000] on,
    // wherever its base lies.
    std::size_t offset = 0;
    for (const auto& segment : segments)
    {
        const auto length = std::size_t (segment.end() - segment.base);
        device.writeMemory (segment.base, { contents.begin() + long (offset), contents.begin() + long (offset + length) });
        offset += length;
    }
    return true;
}

std::uint32_t crc32 (const std::vector<std::uint8_t>& bytes)
{
    // Built once, on the first call. Entry n is the byte n folded bit by bit with the reflected
    // polynomial: 128 shifts down to 1 in seven steps, and the eighth makes entry 128 equal
    // 0xEDB88320.
    static const auto table = []
    {
        std::array<std::uint32_t, 256> entries {};
        for (std::uint32_t n = 0; n < 256; ++n)
        {
            std::uint32_t c = n;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();

    // Starting from all ones makes leading zero bytes count. Empty input gives 0, as the final
    // inversion cancels the start value.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (auto byte : bytes)
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

ExpectationResult checkFlash (const SimulatedZentrak& device, const std::vector<std::uint8_t>& initialFlash,
                              const std::vector<std::uint8_t>& image, std::uint32_t address)
{
    ExpectationResult result;
    // An empty image counts as a mismatch.
    result.matches = ! image.empty() && device.readMemory (address, image.size()) == image;

    // 64 bits keep the end from wrapping: 0x100 bytes at 0xFFFFFF00 end at 0x100000000, not 0.
    const std::uint64_t imageStart = address, imageEnd = imageStart + image.size();
    const auto flash = readInternalFlash (device);
    // The sizes must agree before pages are compared, since both vectors are read at the same
    // offsets; otherwise the page loop does nothing.
    result.untouchedOutside = flash.size() == initialFlash.size();

    std::size_t offset = 0;
    for (const auto& segment : device.segments (0))
    {
        for (std::uint32_t page = 0; page < segment.pageCount && result.untouchedOutside; ++page)
        {
            const std::uint64_t pageStart = segment.base + std::uint64_t (page) * segment.pageSize;
            // Overlap of two half-open ranges. With 0x800-byte pages, 0x900 bytes at 0x08000000
            // reach into page 1 (0x08000800), while page 2 (0x08001000) must be unchanged.
            const bool holdsImage = pageStart < imageEnd && imageStart < pageStart + segment.pageSize;
            const auto first = long (offset + std::size_t (page) * segment.pageSize);
            if (! holdsImage)
                result.untouchedOutside = std::equal (flash.begin() + first, flash.begin() + first + long (segment.pageSize),
                                                      initialFlash.begin() + first);
        }
        offset += std::size_t (segment.end() - segment.base);
    }
    return result;
}

std::vector<std::uint8_t> readFile (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    if (! file)
        throw std::runtime_error ("cannot read " + path + ": " + std::strerror (errno));
    return { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
}

void writeFile (const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    file.write (reinterpret_cast<const char*> (bytes.data()), std::streamsize (bytes.size()));
    if (! file)
        throw std::runtime_error ("cannot write " + path + ": " + std::strerror (errno));
}

} // namespace ZentrakSim
