// Every text the final message can show has its section in the troubleshooting page, headed by the
// text itself: a new exit text cannot ship without the help that goes with it.
#include "Updater.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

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

    /** The C++ string literal's characters, its escapes undone (the program's texts use \n only). */
    juce::String unescaped (const std::string& literal)
    {
        return juce::String (literal).replace ("\\n", "\n").replace ("\\\"", "\"").replace ("\\\\", "\\");
    }

    /** Each run of adjacent string literals in the code, joined as the compiler joins them, with
        the name of the constant it initialises (empty when it initialises none). */
    std::vector<std::pair<std::string, juce::String>> literalRuns (const juce::String& code)
    {
        static const std::regex run ("(?:const char\\* const (\\w+) = )?((?:\"(?:[^\"\\\\\\n]|\\\\.)*\"\\s*)+)");
        static const std::regex piece ("\"((?:[^\"\\\\\\n]|\\\\.)*)\"");

        std::vector<std::pair<std::string, juce::String>> runs;
        const auto text = code.toStdString();

        for (std::sregex_iterator r (text.begin(), text.end(), run), end; r != end; ++r)
        {
            juce::String joined;
            const auto pieces = (*r)[2].str();

            for (std::sregex_iterator p (pieces.begin(), pieces.end(), piece); p != end; ++p)
                joined += unescaped ((*p)[1].str());

            runs.emplace_back ((*r)[1].str(), joined);
        }

        return runs;
    }

    /** Every exit text the program's source can store: the success text, each constant text of
        the updater's own (named ...Text) and every "Guru meditation" code. */
    std::set<juce::String> exitTexts()
    {
        std::set<juce::String> texts { Updater::successText() };

        for (const auto& file : sourceRoot.getChildFile ("Source").findChildFiles (juce::File::findFiles, false, "*.cpp"))
            for (const auto& [name, text] : literalRuns (file.loadFileAsString()))
                if (text.startsWith ("Guru meditation 0x") || juce::String (name).endsWith ("Text"))
                    texts.insert (text);

        return texts;
    }
} // namespace

TEST (TroubleshootingPage, HasASectionForEveryExitText)
{
    const auto texts = exitTexts();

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
