// The DfuSe memory layout string parser and the segment lookup, on the strings real ROMs send.
#include "LogCapture.h"
#include "STM32USBUpdater.h"
#include "TestCaseName.h"

#include <gtest/gtest.h>

namespace
{
    // The fields of a parsed memory segment that the tests compare. The page type is left out
    // because segments() checks it for each entry. The base is the address of the segment's first
    // page, so the segment spans pageSize * pageCount bytes from there.
    struct Segment
    {
        juce::uint32 base;
        juce::uint32 pageSize;
        juce::uint16 pageCount;

        // Comparing two vectors of segments needs this operator. Order counts too, so the expected
        // lists must stand in the order the parser appended them.
        bool operator== (const Segment& other) const
        {
            return base == other.base && pageSize == other.pageSize && pageCount == other.pageCount;
        }
    };

    std::ostream& operator<< (std::ostream& out, const Segment& s)
    {
        // std::hex stays in force on a stream, so it is switched back before the sizes. A failure
        // then reads {0x8000000, 2048 B, 128 pages}.
        return out << "{0x" << std::hex << s.base << std::dec << ", " << s.pageSize << " B, " << s.pageCount << " pages}";
    }

    // One string for the parser with its return code and the list it must leave behind. The two
    // are independent: a string that fails at its second segment returns -1 and still leaves the
    // first one in the list.
    struct LayoutCase
    {
        const char* text;
        int result;
        std::vector<Segment> segments;
        // Tells apart two failures that both return -1: a string refused at its start, and one
        // refused while its segments are read. They differ only in the second log line. It stands
        // last so that rows can leave it out.
        bool invalidPrefix = false;
    };

    std::ostream& operator<< (std::ostream& out, const LayoutCase& c)
    {
        return out << '"' << c.text << '"';
    }

    /** Exposes the list the parser fills. */
    class ParsingUpdater final
    {
    public:
        int parse (const char* text) { return updater.parseSTMStringDescriptor (text); }

        // Copies the updater's list into comparable values. It holds the segments of all parses
        // made so far with this object, not just the last.
        std::vector<Segment> segments()
        {
            std::vector<Segment> result;

            for (int i = 0; i < updater.getMemoryDescriptorCount(); ++i)
            {
                const auto& d = updater.getMemoryDescriptor ((unsigned int) i);
                // Only segments of type g may get into the list. This has to be an EXPECT, since
                // an ASSERT cannot be used in a function that returns a value.
                EXPECT_EQ ('g', d.pageType);
                result.push_back ({ d.baseAdrs, d.pageSize, d.pageCount });
            }

            return result;
        }

        // Public so that the lookup tests can query the same list that parse() filled.
        STM32USBUpdater updater;
    };

    // Unsigned, so that the largest size in the table fits: 4095 * 1024 * K is 4293918720, just
    // below 2^32, where a signed int would overflow.
    constexpr juce::uint32 K = 1024;

    // Each base after the first in an address group follows from the sizes before it: 4 pages of
    // 16 K take 0x10000 bytes, so the next segment starts at 0x08010000, and its single 64 K page
    // puts the third at 0x08020000. Sizes must fit 32 bits and page counts 16 bits, which is why
    // 4096M (2^32) and 65536 pages are refused while 4095M and 65535 pass.
    const LayoutCase layoutCases[] = {
        // Layout strings of real STM32 ROMs, blanks as they send them
        { "@Internal Flash  /0x08000000/128*002Kg", 0, { { 0x08000000, 2 * K, 128 } } },
        { "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg", 0,
          { { 0x08000000, 16 * K, 4 }, { 0x08010000, 64 * K, 1 }, { 0x08020000, 128 * K, 7 } } },
        { "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,03*128Kg", 0,
          { { 0x08000000, 16 * K, 4 }, { 0x08010000, 64 * K, 1 }, { 0x08020000, 128 * K, 3 } } },
        { "@Internal Flash  /0x08000000/128*0002Kg", 0, { { 0x08000000, 2 * K, 128 } } },
        { "@Internal Flash  /0x08000000/064*0002Kg", 0, { { 0x08000000, 2 * K, 64 } } },
        { "@Internal Flash  /0x08000000/04*016Kg,01*64Kg,03*128Kg", 0,
          { { 0x08000000, 16 * K, 4 }, { 0x08010000, 64 * K, 1 }, { 0x08020000, 128 * K, 3 } } },
        { "@Internal Flash  /0x08000000/04*032Kg,01*128Kg,03*256Kg", 0,
          { { 0x08000000, 32 * K, 4 }, { 0x08020000, 128 * K, 1 }, { 0x08040000, 256 * K, 3 } } },
        { "@Internal Flash  /0x08000000/0256*0002Kg", 0, { { 0x08000000, 2 * K, 256 } } },
        { "@Internal Flash   /0x08000000/256*02Kg", 0, { { 0x08000000, 2 * K, 256 } } },
        { "@Internal Flash   /0x08000000/16*128Kg", 0, { { 0x08000000, 128 * K, 16 } } },
        { "@Internal Flash   /0x08000000/128*08Kg", 0, { { 0x08000000, 8 * K, 128 } } },
        // The memories after internal flash: a blank multiplier fails the whole parse
        { "@Option Bytes  /0x1FFFF800/01*016 g", -1, {} },
        { "@Option Bytes  /0x1FFFC000/01*016 e", -1, {} },
        { "@OTP Memory /0x1FFF7800/01*512 e,01*016 e", -1, {} },
        { "@Device Feature/0xFFFF0000/01*004 e", -1, {} },
        { "@Option Bytes   /0x1FFF7800/01*048 e/0x1FFFF800/01*048 e", -1, {} },
        { "@Option Bytes   /0x5200201C/01*128 e", -1, {} },
        { "@Option Bytes   /0x40022040/01*64 e", -1, {} },
        // A complete segment of another type parses, but gives no writable segment
        { "@OTP Memory /0x1FFF7000/01*0001Ke", 0, {} },
        // Garbage after the layout (an F429 ROM) is ignored
        { "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg\x7f\x12garbage", 0,
          { { 0x08000000, 16 * K, 4 }, { 0x08010000, 64 * K, 1 }, { 0x08020000, 128 * K, 7 } } },
        // Prefix errors
        { "", -1, {}, true },
        { "Internal Flash  /0x08000000/128*002Kg", -1, {}, true },
        { "@/0x08000000/128*002Kg", -1, {}, true },
        { "@Internal Flash", -1, {}, true },
        // No segment after the address group
        { "@Internal Flash  /0x08000000/", -1, {} },
        { "@Internal Flash  /0x08000000/2*1K", -1, {} },
        // Multipliers: B, K, M only; lowercase fails
        { "@Flash/0x08000000/2*512Bg", 0, { { 0x08000000, 512, 2 } } },
        { "@Flash/0x08000000/2*1Mg", 0, { { 0x08000000, 1024 * K, 2 } } },
        { "@Flash/0x08000000/2*1kg", -1, {} },
        { "@Flash/0x08000000/2*1mg", -1, {} },
        { "@Flash/0x08000000/2*1bg", -1, {} },
        // Separators repeat or mix; a new address group follows a separator
        { "@Flash/0x08000000/2*1Kg,,2*1Kg", 0, { { 0x08000000, K, 2 }, { 0x08000800, K, 2 } } },
        { "@Flash/0x08000000/2*1Kg,/2*1Kg", 0, { { 0x08000000, K, 2 }, { 0x08000800, K, 2 } } },
        { "@Flash/0x08000000/2*1Kg/0x08100000/2*1Kg", 0, { { 0x08000000, K, 2 }, { 0x08100000, K, 2 } } },
        // Segments of other types advance the address
        { "@Flash/0x08000000/2*1Ka,2*1Kg", 0, { { 0x08000800, K, 2 } } },
        // An uppercase X ends reading; what came before stays
        { "@Flash/0x08000000/2*1Kg/0X08100000/2*1Kg", 0, { { 0x08000000, K, 2 } } },
        { "@Flash/0X08000000/2*1Kg", -1, {} },
        // Numbers: blanks before them are skipped; signs are no numerals
        { "@Flash/0x 8000000/ 2* 1Kg", 0, { { 0x08000000, K, 2 } } },
        { "@Flash/0x08000000/+2*1Kg", -1, {} },
        // Sizes that cannot describe flash are refused: a zero page size, numerals too large for their field
        { "@Flash/0x08000000/2*0Kg", -1, {} },
        { "@Flash/0x08000000/2*4096Mg", -1, {} },
        { "@Flash/0x08000000/2*4097Mg", -1, {} },
        { "@Flash/0x08000000/2*4194304Kg", -1, {} },
        { "@Flash/0x08000000/2*4095Mg", 0, { { 0x08000000, 4095 * 1024 * K, 2 } } },
        { "@Flash/0x08000000/65536*2Kg", -1, {} },
        { "@Flash/0x08000000/2*4294967296Bg", -1, {} },
        { "@Flash/0x100000000/2*1Kg", -1, {} },
        { "@Flash/0x08000000/1*1Kg,65536*2Kg", -1, { { 0x08000000, K, 1 } } },
        // Long strings: a device's descriptor holds at most 126 characters, but the parser takes any length
        { "@Internal Flash  /0x08000000/01*1Kg,01*1Kg,01*1Kg,01*1Kg,01*1Kg,01*1Kg,01*1Kg,01*1Kg,01*1Kg,01*1Kg,"
          "01*1Kg,01*1Kg,01*1Kg,01*1Kg,01*1Kg,01*1Kg,01*1Kg,01*1Kg,01*1Kg,01*1Kg,01*1Kg,01*1Kg,01*1Kg,01*1Kg,01*1Kg", 0,
          { { 0x08000000, K, 1 }, { 0x08000400, K, 1 }, { 0x08000800, K, 1 }, { 0x08000C00, K, 1 }, { 0x08001000, K, 1 },
            { 0x08001400, K, 1 }, { 0x08001800, K, 1 }, { 0x08001C00, K, 1 }, { 0x08002000, K, 1 }, { 0x08002400, K, 1 },
            { 0x08002800, K, 1 }, { 0x08002C00, K, 1 }, { 0x08003000, K, 1 }, { 0x08003400, K, 1 }, { 0x08003800, K, 1 },
            { 0x08003C00, K, 1 }, { 0x08004000, K, 1 }, { 0x08004400, K, 1 }, { 0x08004800, K, 1 }, { 0x08004C00, K, 1 },
            { 0x08005000, K, 1 }, { 0x08005400, K, 1 }, { 0x08005800, K, 1 }, { 0x08005C00, K, 1 }, { 0x08006000, K, 1 } } },
        { "@Internal Flash  /0x08000000/128*0002Kg                                                                                           "
          "                                                  ,", 0, { { 0x08000000, 2 * K, 128 } } },
        // The largest numerals that fit are taken as they are
        { "@Flash/0xFFFFFFFF/65535*4294967295Ba", 0, {} },
    };

    class MemoryLayout : public ::testing::TestWithParam<LayoutCase> {};
} // namespace

TEST_P (MemoryLayout, ParsesLikeTheDeviceMeansIt)
{
    const auto& c = GetParam();
    // A new updater for each case, so its list starts empty.
    ParsingUpdater parser;
    // Must exist before the parse, as it collects only what is written during its lifetime.
    LogCapture log;

    EXPECT_EQ (c.result, parser.parse (c.text));
    // Checked after a failed parse as well, to pin down what stays in the list.
    EXPECT_EQ (c.segments, parser.segments());

    const auto lines = log.lines();
    ASSERT_FALSE (lines.isEmpty());
    EXPECT_EQ (juce::String ("INFO : parsing memory descriptors"), lines[0]);

    if (c.invalidPrefix)
    {
        // The whole log is compared, so nothing may follow the error.
        EXPECT_EQ (juce::StringArray ({ "INFO : parsing memory descriptors", "ERROR: invalid ST Micro string descriptor" }), lines);
    }
    else
    {
        // Holds for failed parses too: past the prefix check, a refused segment adds no log line
        // of its own.
        ASSERT_EQ (2, lines.size()) << lines.joinIntoString ("\n");
        EXPECT_EQ ("INFO : found STM memory descriptor - parsing [" + juce::String (c.text) + "] ...", lines[1]);
    }
}

// Some strings differ in punctuation alone, which names cannot hold: each is numbered as well.
INSTANTIATE_TEST_SUITE_P (RealAndEdgeCases, MemoryLayout, ::testing::ValuesIn (layoutCases), [] (const auto& info)
{
    // GoogleTest needs a unique name for each case. The index is part of it, so a row put in the
    // middle renames all later cases.
    return testCaseName (std::to_string (info.index) + " " + info.param.text);
});

// A parse does not clear the list. Reading several layout strings with one updater therefore
// gathers their segments in the order read.
TEST (MemoryLayoutList, AppendsToWhatIsThere)
{
    ParsingUpdater parser;
    ASSERT_EQ (0, parser.parse ("@A/0x08000000/1*2Kg"));
    ASSERT_EQ (0, parser.parse ("@B/0x08100000/1*4Kg"));
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ ((std::vector<Segment> { { 0x08000000, 2 * K, 1 }, { 0x08100000, 4 * K, 1 } }), parser.segments());
}

TEST (MemoryLayoutList, FindsTheSegmentThatHoldsAnAddress)
{
    ParsingUpdater parser;
    // With an empty list there is no index to give.
    EXPECT_EQ (-1, parser.updater.getMemDescIdx (0x08000000));

    // The first segment covers 0x08000000 to 0x0800FFFF, the second 0x08010000 to 0x080EFFFF. The
    // lookups take both sides of that border, then an address above the last segment, which yields
    // the last index, and one below the first, which yields 0. An index alone thus does not prove
    // that the address lies inside the segment.
    ASSERT_EQ (0, parser.parse ("@Flash/0x08000000/4*16Kg,7*128Kg"));
    const std::pair<unsigned int, int> lookups[] = {
        { 0x08000000, 0 }, { 0x0800FFFF, 0 }, { 0x08010000, 1 }, { 0x09000000, 1 }, { 0x07000000, 0 }
    };

    for (const auto& [address, index] : lookups)
        EXPECT_EQ (index, parser.updater.getMemDescIdx (address)) << "address 0x" << std::hex << address;
}

TEST (MemoryLayoutList, DumpsEachSegmentOnOneLine)
{
    // The address is printed in hex without leading zeros and the type as its character code, 103
    // for g and 101 for e. The base 0x80000000 has its top bit set and must not come out negative.
    const std::pair<Updater::MemDesc, const char*> dumps[] = {
        { { 0x08000000, 2048, 64, 'g' }, "Memory desc: 0x8000000 - 64sectors of 2048bytes. Type: 103" },
        { { 0x80000000, 131072, 7, 'g' }, "Memory desc: 0x80000000 - 7sectors of 131072bytes. Type: 103" },
        { { 0, 16, 1, 'e' }, "Memory desc: 0x0 - 1sectors of 16bytes. Type: 101" },
    };

    for (const auto& [desc, expected] : dumps)
    {
        // A capture for each dump, because lines() returns everything since the capture began and
        // would repeat the earlier dumps.
        LogCapture log;
        desc.dbgDump();
        EXPECT_EQ (juce::StringArray (expected), log.lines());
    }
}
