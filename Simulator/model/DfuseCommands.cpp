// The DfuSe commands and data blocks as an STM32 ROM carries them out. References: AN3156 (the
// commands) and the reference manuals OverwriteRule names (what programming flash that is not erased does).

#include "DfuseCommands.h"

#include "HexText.h"

#include <algorithm>
#include <cmath>

namespace ZentrakSim
{

namespace
{
    // With a fast profile each duration passed through here becomes 0, so commands report and take
    // no time.
    std::uint32_t profileMs (const Profile& profile, std::uint32_t value) { return profile.fast ? 0 : value; }

    // Picks the entry with the smallest page size that is at least the one asked for, and falls
    // back to the largest entry when none is big enough. With entries for 2048, 16384 and 131072
    // bytes, a 4096-byte page takes the 16384 timing and a 262144-byte page the 131072 one. An
    // empty table gives null, which the caller must handle.
    const EraseTiming* eraseTimingFor (const Profile& profile, std::uint32_t pageSize)
    {
        const EraseTiming* best = nullptr;
        for (const auto& t : profile.timing.pageErase)
            if (t.pageSize >= pageSize && (best == nullptr || t.pageSize < best->pageSize))
                best = &t;
        if (best == nullptr)
            for (const auto& t : profile.timing.pageErase)
                if (best == nullptr || t.pageSize > best->pageSize)
                    best = &t;
        return best;
    }

    // Time grows with whole program units, and a part unit counts as a full one: 2045 bytes in
    // units of 8 are 256 units, and at 100 microseconds each that is 25.6 ms, rounded up to 26. A
    // unit size of 0 in the profile is taken as 1 to avoid dividing by zero.
    std::uint32_t programMs (const Profile& profile, std::size_t bytes)
    {
        const auto unit = std::max<std::uint32_t> (1, profile.timing.programUnitBytes);
        const auto units = (bytes + unit - 1) / unit;
        return static_cast<std::uint32_t> (std::ceil (units * profile.timing.programUnitMicros / 1000.0));
    }
}

// blockNum must be 2 or more. The sum is made in 64 bits so that a block past the end of the
// 32-bit range keeps its true address instead of wrapping to a low one. Pointer 0x08000000, block
// 37 and 2048 bytes give 35 x 2048 = 0x11800, so 0x08011800.
std::uint64_t dfuseBlockAddress (std::uint32_t pointer, std::uint16_t blockNum, std::uint16_t transferSize)
{
    return std::uint64_t (pointer) + std::uint64_t (blockNum - 2) * transferSize;
}

// Runs one command or block against the target and returns how it ended. Pointer and read
// protection are references, so a change made here is seen by the next call. Most refusals set a
// status and break before the step that changes memory.
DfuseOutcome executeDfuse (const DfuseBlock& p, const DfuseTarget& target, bool apply)
{
    const auto& profile = target.profile;
    auto& memory = target.memory;
    const auto alt = target.alt;
    auto& pointer = target.pointer;
    auto& readProtected = target.readProtected;
    const auto ms = [&profile] (std::uint32_t value) { return profileMs (profile, value); };

    DfuseOutcome o;
    const auto& d = p.data;
    // Reads the little-endian address after the command byte, so it may be called only once d is
    // known to hold five bytes. 00 08 00 08 in d[1] to d[4] gives 0x08000800. The top byte is
    // widened before the shift because shifting 0x80 or more by 24 would not fit an int.
    const auto address = [&] { return std::uint32_t (d[1] | (d[2] << 8) | (d[3] << 16) | (std::uint32_t (d[4]) << 24)); };

    switch (p.kind)
    {
        case RequestKind::SetAddress:
        {
            o.reportedMs = o.actualMs = ms (profile.timing.setAddressMs);
            if (d.size() != 5)
            {
                o.status = DfuStatus::errSTALLEDPKT;
                o.note = "set address: " + std::to_string (d.size()) + " bytes";
            }
            else if (memory.segmentAt (alt, address()) == nullptr)
            {
                o.status = DfuStatus::errTARGET;
                o.note = "set address " + hexWord (address()) + ": no memory there";
            }
            else
            {
                if (apply)
                    pointer = address();
                o.note = "set address " + hexWord (address());
            }
            break;
        }

        case RequestKind::Erase:
        {
            if (d.size() != 5)
            {
                o.status = DfuStatus::errSTALLEDPKT;
                o.note = "erase: " + std::to_string (d.size()) + " bytes";
                break;
            }
            const auto* s = memory.segmentAt (alt, address());
            if (s == nullptr || ! s->erasable())
            {
                o.status = DfuStatus::errTARGET;
                o.note = "erase " + hexWord (address()) + ": not erasable";
                break;
            }
            // The times are set before the protection check, so an erase refused by read
            // protection still reports the duration of a real one. A wrong length or an address
            // that cannot be erased has already ended with both times at 0.
            const auto* t = eraseTimingFor (profile, s->pageSize);
            o.reportedMs = ms (t != nullptr ? t->reportedMs : 0);
            o.actualMs = ms (t != nullptr ? t->actualMs : 0);
            if (readProtected)
            {
                o.status = DfuStatus::errVENDOR;
                o.note = "erase " + hexWord (address()) + ": read protection active";
                break;
            }
            // Rounds down to the start of the page, counted from the segment's base: with base
            // 0x08000000 and 2048-byte pages, 0x08000A10 is 0xA10 bytes in, which is page 1, so
            // 0x08000800 is erased.
            const auto page = s->base + (address() - s->base) / s->pageSize * s->pageSize;
            if (apply)
                memory.erase (page, s->pageSize);
            o.note = "erase page " + hexWord (page) + " (" + std::to_string (s->pageSize) + " bytes)";
            break;
        }

        case RequestKind::MassErase:
        {
            o.reportedMs = ms (profile.timing.massEraseReportedMs);
            o.actualMs = ms (profile.timing.massEraseActualMs);
            if (readProtected)
            {
                o.status = DfuStatus::errVENDOR;
                o.note = "mass erase: read protection active";
                break;
            }
            if (apply)
                memory.eraseErasable (alt);
            o.note = "mass erase";
            break;
        }

        case RequestKind::ReadUnprotect:
        {
            o.reportedMs = ms (profile.timing.massEraseReportedMs);
            o.actualMs = ms (profile.timing.massEraseActualMs);
            if (d.size() != 1)
            {
                o.status = DfuStatus::errSTALLEDPKT;
                o.note = "read unprotect: " + std::to_string (d.size()) + " bytes";
                break;
            }
            // AN3156: erases the flash (and RAM), removes the protection, then the device resets.
            if (! apply)
                break;
            // The erase goes to alternate setting 0 whatever setting is selected, and it comes
            // before the protection is lifted.
            memory.eraseErasable (0);
            readProtected = false;
            o.leaveBus = true;
            o.note = "read unprotect: flash erased, device resets";
            break;
        }

        case RequestKind::Data:
        {
            // The pointer is read but not advanced: successive blocks differ by their block number
            // alone. The 64-bit start goes to the range check first and is narrowed to 32 bits
            // only after that check has passed.
            const auto start = dfuseBlockAddress (pointer, p.blockNum, profile.wTransferSize);
            o.reportedMs = o.actualMs = ms (programMs (profile, d.size()));
            if (! memory.rangeHas (alt, start, d.size(), &MemorySegment::writeable))
            {
                o.status = DfuStatus::errTARGET;
                o.note = "data " + std::to_string (d.size()) + " bytes at " + hexWord (static_cast<std::uint32_t> (start)) + ": not writeable";
                break;
            }
            const auto a = static_cast<std::uint32_t> (start);
            o.note = "data " + std::to_string (d.size()) + " bytes at " + hexWord (a);
            if (readProtected)
            {
                o.status = DfuStatus::errVENDOR;
                o.note += ": read protection active";
                break;
            }
            auto* cells = memory.bytes (a, d.size());   // not null: the range lies in writeable segments
            // The segment is looked up for each byte, as the rule depends on the segment that byte
            // lies in. Having apply in the condition keeps a dry run from touching any cell.
            for (std::size_t i = 0; apply && i < d.size(); ++i)
            {
                auto& cell = cells[i];
                const auto* s = memory.segmentAt (alt, static_cast<std::uint32_t> (a + i));
                if (! s->erasable() || cell == 0xFF)   // option bytes and the like are stored as they come
                {
                    cell = d[i];
                }
                else if (profile.overwrite == OverwriteRule::ClearBits)
                {
                    // Programming can turn 1 bits into 0 but not back: 0xF0 overwritten with 0x3C
                    // leaves 0x30.
                    cell = static_cast<std::uint8_t> (cell & d[i]);
                }
                else
                {
                    // Cells before this one keep their new data, so a failed block can be partly
                    // written. The break leaves the loop, and the one after it leaves the switch.
                    o.status = DfuStatus::errPROG;
                    o.note += ": not erased at " + hexWord (static_cast<std::uint32_t> (a + i));
                    break;
                }
            }
            break;
        }

        default:   // UnknownCommand (a zero-length DNLOAD never gets here: it leaves DFU)
            o.status = DfuStatus::errSTALLEDPKT;
            o.note = "unknown command 0x" + hexBytes ({ d.at (0) });
            break;
    }

    return o;
}

} // namespace ZentrakSim
