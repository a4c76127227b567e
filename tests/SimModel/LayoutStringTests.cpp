// The layout string parser the model builds its memories with, on the strings real ROMs send.

#include "SimulatedZentrak.h"
#include "TestCaseName.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

using namespace ZentrakSim;

namespace
{
    // Flattens a segment list into one line, so that a mismatch prints both memory maps whole.
    // Each segment becomes base in hex, page count, page size in bytes and type letter: four 16
    // KiB pages at 0x08000000 of type g read "0x8000000:4x16384g". List order is kept, so segments
    // in a different order compare unequal.
    std::string describe (const std::vector<MemorySegment>& segs)
    {
        std::ostringstream s;
        // std::hex stays in force on the stream, so std::dec has to follow the base; without it
        // 128 pages would print as 80.
        for (const auto& g : segs)
            s << std::hex << "0x" << g.base << std::dec << ":" << g.pageCount << "x" << g.pageSize << g.type << " ";
        auto text = s.str();
        // An empty list leaves no trailing space to drop, and pop_back() on an empty string is
        // undefined.
        if (! text.empty())
            text.pop_back();
        return text;
    }

    // The second string must match describe() exactly: lower-case hex without leading zeros, and
    // sizes with K or M already multiplied out.
    struct LayoutCase
    {
        const char* layout;
        const char* segments;
    };
}

class LayoutStrings : public ::testing::TestWithParam<LayoutCase> {};

TEST_P (LayoutStrings, ParseIntoSegments)
{
    std::vector<MemorySegment> segs;
    std::string error;
    // Stops here on a refusal, so the parser's own message is reported and not a pointless
    // comparison of segments.
    ASSERT_TRUE (parseLayoutString (GetParam().layout, segs, error)) << error;
    EXPECT_EQ (describe (segs), GetParam().segments);
}

// Groups after a comma continue where the previous one ended: 4 x 16 KiB from 0x08000000 puts the
// next at 0x08010000, and its 64 KiB puts the third at 0x08020000. A further "/0x..." starts again
// at its own address. Counts and sizes are decimal despite leading zeros, so 064 is 64 pages. A
// space or B before the type letter means plain bytes.
INSTANTIATE_TEST_SUITE_P (RealRoms, LayoutStrings, ::testing::Values (
    LayoutCase { "@Internal Flash  /0x08000000/128*002Kg", "0x8000000:128x2048g" },
    LayoutCase { "@Option Bytes  /0x1FFFF800/01*016 g", "0x1ffff800:1x16g" },
    LayoutCase { "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg", "0x8000000:4x16384g 0x8010000:1x65536g 0x8020000:7x131072g" },
    LayoutCase { "@OTP Memory /0x1FFF7800/01*512 e,01*016 e", "0x1fff7800:1x512e 0x1fff7a00:1x16e" },
    LayoutCase { "@Device Feature/0xFFFF0000/01*004 e", "0xffff0000:1x4e" },
    LayoutCase { "@Internal Flash  /0x08000000/128*0002Kg", "0x8000000:128x2048g" },
    LayoutCase { "@Internal Flash  /0x08000000/064*0002Kg", "0x8000000:64x2048g" },
    LayoutCase { "@Internal Flash  /0x08000000/04*032Kg,01*128Kg,03*256Kg", "0x8000000:4x32768g 0x8020000:1x131072g 0x8040000:3x262144g" },
    LayoutCase { "@OTP Memory /0x1FFF7000/01*0001Ke", "0x1fff7000:1x1024e" },
    LayoutCase { "@Internal Flash   /0x08000000/256*02Kg", "0x8000000:256x2048g" },
    LayoutCase { "@Option Bytes   /0x1FFF7800/01*048 e/0x1FFFF800/01*048 e", "0x1fff7800:1x48e 0x1ffff800:1x48e" },
    LayoutCase { "@Internal Flash   /0x08000000/16*128Kg", "0x8000000:16x131072g" },
    LayoutCase { "@Option Bytes   /0x5200201C/01*128 e", "0x5200201c:1x128e" },
    LayoutCase { "@Option Bytes   /0x40022040/01*64 e", "0x40022040:1x64e" },
    LayoutCase { "@Flash/0x08000000/2*1Kg/0x08100000/2*1Kg", "0x8000000:2x1024g 0x8100000:2x1024g" },
    LayoutCase { "@SRAM/0x20000000/1*1Ma", "0x20000000:1x1048576a" },
    LayoutCase { "@Flash/0x08000000/4*512Bg", "0x8000000:4x512g" }),
    [] (const auto& info) { return testCaseName (info.param.layout); });

class BadLayoutStrings : public ::testing::TestWithParam<const char*> {};

// A refusal must also explain itself, in a message that fits on one line.
TEST_P (BadLayoutStrings, AreRefused)
{
    std::vector<MemorySegment> segs;
    std::string error;
    EXPECT_FALSE (parseLayoutString (GetParam(), segs, error));
    EXPECT_FALSE (error.empty());
    EXPECT_EQ (error.find ('\n'), std::string::npos);
}

// Each string breaks one rule, such as a missing @, 0x, count or type letter, an unknown letter,
// zero pages or trailing text. In the 0xFFFFF000 case the syntax is fine, but two 4 KiB pages end
// at 0x100001000, beyond 32 bits.
INSTANTIATE_TEST_SUITE_P (Broken, BadLayoutStrings, ::testing::Values (
    "", "Internal Flash/0x08000000/1*2Kg", "@Internal Flash", "@Flash/08000000/1*2Kg", "@Flash/0x08000000/1*2Kz",
    "@Flash/0x08000000/1*2K", "@Flash/0x08000000/0*2Kg", "@Flash/0x08000000/1*2Kg junk", "@Flash/0xFFFFF000/2*4Kg",
    "@Flash/0x08000000/*2Kg"), NamedByParameter());

TEST (LayoutStrings, TypeLetterBits)
{
    // The low three bits of the letter's ASCII code carry the rights: bit 0 readable, bit 1
    // erasable, bit 2 writeable. So e, 0x65, ends in 101 and can be read and written but not
    // erased.
    MemorySegment s;
    s.type = 'a'; EXPECT_TRUE (s.readable());  EXPECT_FALSE (s.erasable()); EXPECT_FALSE (s.writeable());
    s.type = 'e'; EXPECT_TRUE (s.readable());  EXPECT_FALSE (s.erasable()); EXPECT_TRUE (s.writeable());
    s.type = 'g'; EXPECT_TRUE (s.readable());  EXPECT_TRUE (s.erasable());  EXPECT_TRUE (s.writeable());
    s.type = 'b'; EXPECT_FALSE (s.readable()); EXPECT_TRUE (s.erasable());  EXPECT_FALSE (s.writeable());
}

// layout:padded writes every profile's layouts as newer ROMs do; they must describe the same memory.
TEST (LayoutStrings, PaddedAsNewerRomsWriteThem)
{
    // Counts and sizes grow to four digits and the name is followed by three spaces, however many
    // it had; addresses, multipliers and type letters stay as they were.
    EXPECT_EQ (paddedLayoutString ("@Internal Flash  /0x08000000/128*002Kg"), "@Internal Flash   /0x08000000/0128*0002Kg");
    EXPECT_EQ (paddedLayoutString ("@Option Bytes  /0x1FFF7800/01*048 e/0x1FFFF800/01*048 e"),
               "@Option Bytes   /0x1FFF7800/0001*0048 e/0x1FFFF800/0001*0048 e");
    EXPECT_EQ (paddedLayoutString ("@Flash/0x08000000/04*016Kg,01*64Kg,0256*0002Kg"),
               "@Flash   /0x08000000/0004*0016Kg,0001*0064Kg,0256*0002Kg");

    for (const auto& name : profileNames())
    {
        const auto profile = *makeProfile (name);
        for (const auto& layout : profile.layouts)
        {
            std::vector<MemorySegment> original, padded;
            std::string error;
            // The unpadded layout has to parse first, or there is nothing to hold the padded one
            // against.
            ASSERT_TRUE (parseLayoutString (layout, original, error)) << error;
            EXPECT_TRUE (parseLayoutString (paddedLayoutString (layout), padded, error)) << error;
            EXPECT_EQ (describe (original), describe (padded)) << paddedLayoutString (layout);
        }
    }
}

TEST (Profiles, AllNamedProfilesExistAndTheirLayoutsParse)
{
    std::set<std::string> seen;
    for (const auto& name : profileNames())
    {
        // insert() reports false in second when the name is already in the set.
        EXPECT_TRUE (seen.insert (name).second) << "two profiles are named " << name;
        const auto p = makeProfile (name);
        ASSERT_TRUE (p.has_value()) << name;
        EXPECT_EQ (p->name, name);
        EXPECT_EQ (p->serial.size(), name == "f107" ? 5u : 12u) << name;   // the F107 ROM says "STM32"
        for (const auto& layout : p->layouts)
        {
            std::vector<MemorySegment> segs;
            std::string error;
            EXPECT_TRUE (parseLayoutString (layout, segs, error)) << name << ": " << error;
        }
    }
    // An unknown name yields an empty optional, not a fallback profile.
    EXPECT_FALSE (makeProfile ("f9"));
}

TEST (Profiles, ZentrakIsTheDefault)
{
    SimulatedZentrak z;
    EXPECT_EQ (z.profile().name, "zentrak");
    EXPECT_FALSE (z.profile().fast);
    // 128 pages of 2 KiB make 256 KiB of flash, ending just below 0x08040000.
    EXPECT_EQ (describe (z.segments (0)), "0x8000000:128x2048g");
    EXPECT_EQ (describe (z.segments (1)), "0x1ffff800:1x16e");
    // An index past the last memory gives an empty list.
    EXPECT_TRUE (z.segments (2).empty());
}
