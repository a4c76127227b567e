// Every text the final message can show has its section in the troubleshooting page, headed by the
// text itself: a new exit text cannot ship without the help that goes with it.
#include "ExitTexts.h"

#include <gtest/gtest.h>

namespace
{
    const juce::File sourceRoot (ZENTRAK_SOURCE_DIR);

    /** One blank for every run of white space: a heading is one line, where the text breaks lines. */
    juce::String oneLine (const juce::String& text)
    {
        auto words = juce::StringArray::fromTokens (text, " \t\r\n", "");
        words.removeEmptyStrings();
        return words.joinIntoString (" ");
    }
} // namespace

TEST (TroubleshootingPage, HasASectionForEveryExitText)
{
    const auto texts = exitTexts (sourceRoot);

    // The reading of the source itself: the texts of all three kinds are found.
    ASSERT_TRUE (texts.count ("Multiple Zentraks detected. \nOnly one can be updated. Please remove all but one\n"
                              "Zentrak and re-run the updater."));
    ASSERT_TRUE (texts.count ("Cannot communicate with the Zentrak.Please check you have the correct driver installed."));
    ASSERT_TRUE (texts.count ("Guru meditation 0x300."));
    ASSERT_TRUE (texts.count ("Guru meditation 0x240."));

    const auto page = sourceRoot.getChildFile ("docs/troubleshooting.md");
    ASSERT_TRUE (page.existsAsFile());
    const auto lines = juce::StringArray::fromLines (page.loadFileAsString());

    for (const auto& text : texts)
    {
        const auto heading = "### " + oneLine (text);
        int found = 0;
        for (const auto& line : lines)
            found += line == heading ? 1 : 0;

        EXPECT_EQ (1, found) << "sections of docs/troubleshooting.md headed \"" << heading << "\"";
    }
}
