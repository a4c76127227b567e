#pragma once

// The memories behind a ROM's alt settings, built from its layout strings: the bytes, and for each alt
// setting the segments with their page sizes and type letters. Not thread-safe: SimulatedZentrak locks.

#include "LayoutString.h"

namespace ZentrakSim
{

class MemoryMap final
{
public:
    // Every memory starts erased (0xFF) except option bytes at their known addresses. A layout string
    // that does not parse gives its alt setting no segments.
    explicit MemoryMap (const std::vector<std::string>& layouts);

    unsigned altSettingCount() const { return static_cast<unsigned> (altSegments.size()); }
    const std::vector<MemorySegment>& segments (unsigned altSetting) const;
    const MemorySegment* segmentAt (unsigned altSetting, std::uint32_t address) const;

    // Every byte of [address, address + length) lies in segments of the alt setting that have `property`.
    bool rangeHas (unsigned altSetting, std::uint64_t address, std::size_t length, bool (MemorySegment::*property)() const) const;

    // The bytes of [address, address + length), or nullptr unless all of them lie in one memory.
    std::uint8_t* bytes (std::uint32_t address, std::size_t length);
    const std::uint8_t* bytes (std::uint32_t address, std::size_t length) const;

    void erase (std::uint32_t base, std::size_t length);
    void eraseErasable (unsigned altSetting);   // every erasable segment of the alt setting

private:
    // One contiguous memory: the adjoining segments of one address group.
    struct Region
    {
        std::uint32_t base = 0;
        std::vector<std::uint8_t> bytes;
        std::uint64_t end() const { return std::uint64_t (base) + bytes.size(); }
    };

    void add (const MemorySegment& segment);
    void store (std::uint32_t address, const std::vector<std::uint8_t>& bytes);

    std::vector<std::vector<MemorySegment>> altSegments;
    std::vector<Region> regions;
};

} // namespace ZentrakSim
