#pragma once

// The DfuSe memory layout string (UM0290) and the segments it describes.

#include <cstdint>
#include <string>
#include <vector>

namespace ZentrakSim
{

// One memory segment of a DfuSe layout string (UM0290): pageCount pages of pageSize bytes from base.
struct MemorySegment
{
    std::uint32_t base = 0;
    std::uint32_t pageSize = 0;
    std::uint32_t pageCount = 0;
    char type = 'a';              // 'a'..'g': bit 0 readable, bit 1 erasable, bit 2 writeable

    bool readable() const  { return ((type - 'a' + 1) & 1) != 0; }
    bool erasable() const  { return ((type - 'a' + 1) & 2) != 0; }
    bool writeable() const { return ((type - 'a' + 1) & 4) != 0; }
    std::uint64_t end() const { return std::uint64_t (base) + std::uint64_t (pageSize) * pageCount; }
};

// Parses "@Name/0xADDR/NN*SSSu[,NN*SSSu]/0xADDR/..." as real ROMs send it (several address groups,
// leading zeros, blanks before the type letter or as multiplier). Returns false with a one-line error.
bool parseLayoutString (const std::string& layout, std::vector<MemorySegment>& segments, std::string& error);

// The same layout as newer ROMs write it: three blanks after the name, page counts and sizes of four
// digits ("@Internal Flash   /0x08000000/0128*0002Kg").
std::string paddedLayoutString (const std::string& layout);

} // namespace ZentrakSim
