/*
 * Holds the simulated memory contents, built from one layout string per alternate setting.
 * Segments, kept per setting, say what may be done at an address; regions, shared by the settings,
 * hold the bytes. Queries about properties go through segmentAt(), while reads and changes of
 * content go through bytes(). Neither side checks the other, so erase() and store() work without
 * regard to segment properties.
 */
#include "MemoryMap.h"

#include <algorithm>

namespace ZentrakSim
{

MemoryMap::MemoryMap (const std::vector<std::string>& layouts)
{
    for (const auto& layout : layouts)
    {
        std::vector<MemorySegment> segs;
        std::string error;
        if (! parseLayoutString (layout, segs, error))
            segs.clear();
        // Pushed even when parsing failed, as an empty list, so that the index stays equal to the
        // alternate setting number.
        altSegments.push_back (segs);

        for (const auto& seg : segs)
            add (seg);
    }

    // F1/F0 option bytes: RDP 0xA5 (level 0) with its complement, the other bytes as erased pairs.
    store (0x1FFFF800, { 0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00 });
    // F4 option bytes: USER 0xEC, RDP 0xAA (level 0), no write protection.
    store (0x1FFFC000, { 0xEC, 0xAA, 0x13, 0x55, 0xFF, 0x0F, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF });
}

// Adds erased memory (0xFF). A segment starting where a region ends extends it, so that one
// bytes() call can span both; the resize may move the data and invalidate pointers obtained
// earlier.
void MemoryMap::add (const MemorySegment& segment)
{
    const auto size = static_cast<std::size_t> (segment.end() - segment.base);

    for (auto& r : regions)
    {
        if (r.end() == segment.base)
        {
            r.bytes.resize (r.bytes.size() + size, 0xFF);
            return;
        }
        if (segment.base >= r.base && segment.end() <= r.end())   // the same memory named by two alt settings
            return;
    }

    Region r;
    r.base = segment.base;
    r.bytes.assign (size, 0xFF);
    regions.push_back (std::move (r));
}

// Does nothing unless one region holds the whole range, so option bytes appear only in maps whose
// layouts cover them.
void MemoryMap::store (std::uint32_t address, const std::vector<std::uint8_t>& values)
{
    if (auto* b = bytes (address, values.size()))
        std::copy (values.begin(), values.end(), b);
}

const std::vector<MemorySegment>& MemoryMap::segments (unsigned altSetting) const
{
    static const std::vector<MemorySegment> none;
    return altSetting < altSegments.size() ? altSegments[altSetting] : none;
}

const MemorySegment* MemoryMap::segmentAt (unsigned altSetting, std::uint32_t address) const
{
    for (const auto& s : segments (altSetting))
        if (address >= s.base && address < s.end())
            return &s;
    return nullptr;
}

// Hops from segment to segment, so a range may cross several if each has the property. A gap fails
// it, and a length of 0 passes without any lookup.
bool MemoryMap::rangeHas (unsigned altSetting, std::uint64_t address, std::size_t length, bool (MemorySegment::*property)() const) const
{
    const auto end = address + length;
    while (address < end)
    {
        // A segment can end at 0x100000000, which would wrap to 0 in the cast.
        const auto* s = address > 0xFFFFFFFFull ? nullptr : segmentAt (altSetting, static_cast<std::uint32_t> (address));
        if (s == nullptr || ! (s->*property)())
            return false;
        address = s->end();
    }
    return true;
}

// The range must fit in a single region; otherwise the result is null.
std::uint8_t* MemoryMap::bytes (std::uint32_t address, std::size_t length)
{
    for (auto& r : regions)
        if (address >= r.base && std::uint64_t (address) + length <= r.end())
            return r.bytes.data() + (address - r.base);
    return nullptr;
}

const std::uint8_t* MemoryMap::bytes (std::uint32_t address, std::size_t length) const
{
    return const_cast<MemoryMap*> (this)->bytes (address, length);
}

// All or nothing: a range that leaves its region erases no byte.
void MemoryMap::erase (std::uint32_t base, std::size_t length)
{
    if (auto* b = bytes (base, length))
        std::fill_n (b, length, std::uint8_t (0xFF));
}

void MemoryMap::eraseErasable (unsigned altSetting)
{
    for (const auto& s : segments (altSetting))
        if (s.erasable())
            erase (s.base, static_cast<std::size_t> (s.end() - s.base));
}

} // namespace ZentrakSim
