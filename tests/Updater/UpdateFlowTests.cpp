// Complete updates against the simulated Zentrak, through the calls the update thread makes.
#include "UpdaterTestBench.h"
#include "TestCaseName.h"

namespace
{
    using zsim::RequestKind;

    // toHexString writes no leading zeros, so 0x08000000 becomes "8000000", the form the expected
    // log lines carry after their "0x".
    juce::String hex (juce::uint32 value)
    {
        return juce::String::toHexString ((int) value);
    }

    // Turns half-open address ranges into the log's wording, which names the last byte included.
    // The range 0x08000000 to 0x08000800 with the verb "erasing" gives "INFO : erasing 0x8000000 -
    // 0x80007ff". It serves page ranges and block ranges alike.
    juce::StringArray pageLines (const char* verb, const std::vector<std::pair<juce::uint32, juce::uint32>>& ranges)
    {
        juce::StringArray lines;

        for (const auto& [start, end] : ranges)
            lines.add (juce::String ("INFO : ") + verb + " 0x" + hex (start) + " - 0x" + hex (end - 1));

        return lines;
    }

    /** The blocks an image is sent in: at most 2048 bytes, never across a smaller page. */
    std::vector<std::pair<juce::uint32, juce::uint32>> blocksOf (size_t size, const FlashCheck& flash)
    {
        // Splits each page under the image separately, so a block starts anew at a page's start.
        // An image of 2049 bytes on 2048-byte pages gives one block of 2048 bytes and one of a
        // single byte; a 16 KB page that the image fills gives eight blocks.
        std::vector<std::pair<juce::uint32, juce::uint32>> blocks;

        for (const auto& [start, end] : flash.pagesUnder (size))
        {
            const auto blockLength = std::min<juce::uint32> (end - start, 2048);
            // The image's end cuts the last block short and also stops the loop inside a large
            // last page, so the erased remainder of that page gets no block.
            const auto imageEnd = (juce::uint32) (0x08000000 + size);

            for (auto a = start; a < end && a < imageEnd; a += blockLength)
                blocks.push_back ({ a, std::min (a + blockLength, imageEnd) });
        }

        return blocks;
    }

    // The blanks and leading zeros belong to the quoted string, and the comparison is exact. 128
    // sectors of 2 KB match the "128sectors of 2048bytes" line below, where 103 is the character
    // code of the closing "g".
    const char* const zentrakLayoutLine = "INFO : found STM memory descriptor - parsing [@Internal Flash  /0x08000000/128*002Kg] ...";

    /** The log of an update of the shipped image to a Zentrak's flash from the layout on, the
        layout string quoted by that line. */
    juce::StringArray layoutAndPageLines (const char* layoutLine, const FlashCheck& flash)
    {
        // The page and block ranges come from the shipped image's size, so this list fits only
        // updates made with that image. The erase lines precede the programming lines because the
        // whole erase stage runs before the first block is written.
        const auto size = shippedImage().size();
        juce::StringArray lines { "INFO : getting memory descriptors",
                                  "INFO : parsing memory descriptors",
                                  layoutLine,
                                  "INFO : parsed STM string descriptor successfully",
                                  "Memory desc: 0x8000000 - 128sectors of 2048bytes. Type: 103" };
        lines.addArray (pageLines ("erasing", flash.pagesUnder (size)));
        lines.addArray (pageLines ("programming", blocksOf (size, flash)));
        return lines;
    }

    // Adds nothing to the fixture; it gives the test its own suite name.
    class CompleteUpdate : public UpdaterOnBus {};
} // namespace

// Follows one update call by call: the stage results, the progress after each call, the exact log,
// the requests the device counted and finally the flash. The numbers rest on an image of 71868
// bytes and pages of 2048.
TEST_F (CompleteUpdate, ShippedImageOnTheZentrakAtRealisticSpeed)
{
    // The order matters: the device must be on the bus before the updater looks for it, and
    // FlashCheck must fill the flash before the update writes to it. The final false switches off
    // the bench's fast mode.
    auto& device = plug ("zentrak", {}, false);
    FlashCheck flash (device.model());
    makeUpdater();
    detect();

    // Capturing begins after detection, so the expected list starts with the first line of the
    // preparation stage.
    LogCapture log;
    const auto calls = runStages();
    const auto image = shippedImage();

    ASSERT_EQ (stageComplete, calls.back().result) << updater->getExitInfoString();
    EXPECT_EQ (juce::String ("Zentrak firmware successfully updated to version " ZENTRAK_FIRMWARE_VERSION ".\n"
                             "Switch the Zentrak off and on again to complete the Update."),
               updater->getExitInfoString());

    // The Zentrak starts in dfuERROR: one clear, then idle, then the layout.
    EXPECT_EQ ((std::vector<int> { 1, 1, 1, 2 }), resultsOf (calls, stagePrepare));
    // Each value is noted before runStages resets the progress, so the call that advances to
    // erasing still shows the full 1.0.
    EXPECT_EQ ((std::vector<double> { 0.33, 0.33, 0.67, 1.0 }), progressOf (calls, stagePrepare));

    // 71868 bytes need 36 pages, as 35 * 2048 = 71680 leaves 188 bytes over. Each stage therefore
    // returns itself 35 times, and its 36th call returns the next stage.
    std::vector<int> eraseResults (35, stageErase), programResults (35, stageProgram);
    eraseResults.push_back (stageProgram);
    programResults.push_back (stagePostUpdate);
    EXPECT_EQ (eraseResults, resultsOf (calls, stageErase));
    EXPECT_EQ (programResults, resultsOf (calls, stageProgram));

    const auto erased = progressOf (calls, stageErase);
    const auto programmed = progressOf (calls, stageProgram);

    for (size_t k = 1; k <= 36; ++k)
    {
        // Erase progress counts the page just erased and needs the cap: 36 * 2048 = 73728 is more
        // than the image holds.
        EXPECT_DOUBLE_EQ (std::min (2048.0 * (double) k / 71868.0, 1.0), erased[k - 1]) << "erase call " << k;
        // Programming progress counts the bytes before the current block. The first call reports 0
        // and the 36th 71680 / 71868, about 0.997, so this stage ends without reaching 1.0.
        EXPECT_DOUBLE_EQ (2048.0 * (double) (k - 1) / 71868.0, programmed[k - 1]) << "programming call " << k;
    }

    // Nine calls stay in the closing stage and the tenth completes the update.
    EXPECT_EQ ((std::vector<int> { 4, 4, 4, 4, 4, 4, 4, 4, 4, 5 }), resultsOf (calls, stagePostUpdate));

    // The IDLE line appears twice because the error is cleared between two attempts. The lists are
    // compared whole, so an added, missing or reordered log line fails the test.
    juce::StringArray expected { "INFO : claiming & configuring DFU interface ...",
                                 "INFO : Zentrak DFU interface claimed & configured, setting to IDLE state",
                                 "INFO : setting DFU interface to IDLE",
                                 "INFO : DFU error - clearing status ...",
                                 "INFO : setting DFU interface to IDLE",
                                 "INFO : DFU interface is IDLE, proceeding ..." };
    expected.addArray (layoutAndPageLines (zentrakLayoutLine, flash));
    EXPECT_EQ (expected, log.lines());
    // Checks the helpers' arithmetic against a literal: 71680 is 0x11800, and the last of the
    // remaining 188 bytes lies 0xbb further on.
    EXPECT_TRUE (expected.contains ("INFO : programming 0x8011800 - 0x80118bb")) << "the last block: 188 bytes";

    auto& model = device.model();
    // The three counts agree only because a page here is exactly one block; on larger sectors
    // there are more address and data requests than erases.
    EXPECT_EQ (36u, model.requestCount (RequestKind::Erase));
    EXPECT_EQ (36u, model.requestCount (RequestKind::SetAddress));
    EXPECT_EQ (36u, model.requestCount (RequestKind::Data));
    // With no leave request the device stays in its download-idle state, which is why the success
    // text asks the user to switch it off and on.
    EXPECT_EQ (0u, model.requestCount (RequestKind::Leave));
    EXPECT_EQ (0u, model.earlyPolls()) << model.transcriptText();
    EXPECT_EQ (zsim::DfuState::dfuDNLOAD_IDLE, model.state());
    flash.expectImageWritten (image);
}

//==============================================================================
namespace
{
    struct ImageCase
    {
        std::string profile;
        size_t size;
    };

    /** The shipped image (size 0 stands for it) on the flash of every profile that takes the program's
        blocks of 2048 bytes (the g4's wTransferSize of 1024 refuses them), and an image that ends in
        the f4's first sector of 64 KB, after its four of 16 KB. */
    std::vector<ImageCase> profileCases()
    {
        std::vector<ImageCase> cases;

        for (const auto& name : zsim::profileNames())
            if (zsim::makeProfile (name)->wTransferSize >= 2048)
                cases.push_back ({ name, 0 });

        cases.push_back ({ "f4", 65536 + 2048 });
        return cases;
    }

    // GoogleTest finds this operator through the type's namespace and prints the case readably
    // when a test fails.
    std::ostream& operator<< (std::ostream& out, const ImageCase& c)
    {
        return out << c.profile << " with " << c.size << " bytes";
    }

    // Seeding with the size makes the bytes repeatable: the same size yields the same image on
    // each run, so a failure can be reproduced.
    std::vector<unsigned char> imageOf (size_t size)
    {
        std::vector<unsigned char> image (size);
        juce::Random random ((juce::int64) size);

        for (auto& byte : image)
            byte = (unsigned char) random.nextInt (256);

        return image;
    }

    class ImageLayouts : public UpdaterOnBus,
                         public ::testing::WithParamInterface<ImageCase> {};
} // namespace

// Runs one update per profile and size and derives the expected requests from the flash layout
// instead of fixed numbers. Sizes that end just before, on or after a page boundary show an erase
// too many or too few.
TEST_P (ImageLayouts, EraseExactlyThePagesUnderTheImageAndWriteItWhole)
{
    const auto& c = GetParam();
    const auto image = c.size == 0 ? shippedImage() : imageOf (c.size);

    auto& device = plug (c.profile);
    FlashCheck flash (device.model());
    makeUpdater (image);
    detect();

    LogCapture log;
    const auto calls = runStages();
    ASSERT_EQ (stageComplete, calls.back().result) << updater->getExitInfoString() << "\n" << device.model().transcriptText();

    const auto pages = flash.pagesUnder (image.size());
    const auto blocks = blocksOf (image.size(), flash);
    auto& model = device.model();
    // One erase per page, but one address and one data request per block, so a page larger than
    // 2048 bytes raises the last two counts only.
    EXPECT_EQ (pages.size(), model.requestCount (RequestKind::Erase));
    EXPECT_EQ (blocks.size(), model.requestCount (RequestKind::SetAddress));
    EXPECT_EQ (blocks.size(), model.requestCount (RequestKind::Data));
    EXPECT_EQ (0u, model.requestCount (RequestKind::Leave)) << "a zero-length download makes the bootloader leave DFU mode";
    EXPECT_TRUE (model.onBus());
    EXPECT_EQ (zsim::DfuState::dfuDNLOAD_IDLE, model.state());
    flash.expectImageWritten (image);

    // Only the presence of each line is checked here, not its position or what else was logged.
    const auto lines = log.lines();
    for (const auto& line : pageLines ("erasing", pages))
        EXPECT_TRUE (lines.contains (line)) << line;
    for (const auto& line : pageLines ("programming", blocks))
        EXPECT_TRUE (lines.contains (line)) << line;
}

// Sizes 1, 2047 and 2048 need one page and one block. 2049 adds a second page for a single byte,
// and 8 * 2048 must stop at eight pages without touching a ninth.
INSTANTIATE_TEST_SUITE_P (Sizes, ImageLayouts,
                          ::testing::Values (ImageCase { "zentrak", 1 }, ImageCase { "zentrak", 2047 },
                                             ImageCase { "zentrak", 2048 }, ImageCase { "zentrak", 2049 },
                                             ImageCase { "zentrak", 8 * 2048 }),
                          NamedByParameter());

INSTANTIATE_TEST_SUITE_P (Profiles, ImageLayouts, ::testing::ValuesIn (profileCases()), NamedByParameter());

//==============================================================================
namespace
{
    /** What public logs show real ST ROMs doing, on a Zentrak's flash. */
    struct RomCase
    {
        const char* what;
        const char* profile;
        // Given to plugWith, which throws std::invalid_argument if the text does not parse, so a
        // mistyped fault fails its case.
        const char* faults;
        const char* layoutLine;   // the log line that quotes the layout string
    };

    std::ostream& operator<< (std::ostream& out, const RomCase& c)
    {
        return out << c.what;
    }

    // The zentrak layout, its name's blanks filling it to 126 characters: the longest string descriptor holds.
    const std::string longestLayoutLine = "INFO : found STM memory descriptor - parsing [@Internal Flash" + std::string (90, ' ')
                                        + "/0x08000000/128*002Kg] ...";

    // The array holds a pointer into longestLayoutLine, which must stay defined above it: objects
    // in one source file are initialised in order. Its layout has 15 + 90 + 21 = 126 characters,
    // and with the two header bytes 126 UTF-16 units fit in a descriptor of at most 255 bytes. The
    // faults at erase 1 and erase 36 hit the first and last page of the shipped image.
    const RomCase romCases[] = {
        { "the F105/F107 ROM", "f107", "", zentrakLayoutLine },
        { "still busy at its reported time (L151)", "zentrak", "busy:1", zentrakLayoutLine },
        { "the status that starts an erase held for 1.5 s (F745)", "zentrak", "hold:1500@erase#1 hold:1500@erase#36", zentrakLayoutLine },
        // Read from the bytes that arrived, the layout string is the one a compliant ROM sends.
        { "a layout string descriptor longer than sent (F42x)", "zentrak", "layout:truncated", zentrakLayoutLine },
        { "three blanks and four-digit numbers in the layout (G4, L4)", "zentrak", "layout:padded",
          "INFO : found STM memory descriptor - parsing [@Internal Flash   /0x08000000/0128*0002Kg] ..." },
        // Whole UTF-16 units only: the stray byte after the last one is no character.
        { "a layout string descriptor of odd length", "zentrak", "layout:odd", zentrakLayoutLine },
        { "the longest string descriptor, 255 bytes, all sent", "zentrak", "layout:longest",
          longestLayoutLine.c_str() },
    };

    class RealRoms : public UpdaterOnBus,
                     public ::testing::WithParamInterface<RomCase> {};
} // namespace

// At a real ROM's pace: the update completes, the image in flash, no request before the device's
// time, and the log has every line of an update of a compliant Zentrak.
TEST_P (RealRoms, UpdateAsACompliantZentrak)
{
    const auto& c = GetParam();
    auto& device = plugWith (c.profile, c.faults, false);
    FlashCheck flash (device.model());
    makeUpdater();
    detect();

    LogCapture log;
    const auto result = runStages().back().result;
    ASSERT_EQ (stageComplete, result) << updater->getExitInfoString() << "\n" << device.model().transcriptText();
    flash.expectImageWritten (shippedImage());
    EXPECT_EQ (0u, device.model().earlyPolls()) << device.model().transcriptText();

    // Comparison starts at the first layout line, so what was logged while bringing the interface
    // to idle may differ between ROMs. If that line is absent, indexOf gives -1, nothing is
    // removed and the comparison fails with the whole log shown.
    const auto expected = layoutAndPageLines (c.layoutLine, flash);
    auto lines = log.lines();
    lines.removeRange (0, lines.indexOf (expected[0]));
    EXPECT_EQ (expected, lines);
}

INSTANTIATE_TEST_SUITE_P (Behaviours, RealRoms, ::testing::ValuesIn (romCases), NamedByParameter());
