#pragma once

// Every text the program's final box can show, read from its source: a test over them covers a
// text added later too.
#include "Updater.h"

#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ExitTextsDetail
{
    /** The C++ string literal's characters, its escapes undone (the program's texts use \n only). */
    inline juce::String unescaped (const std::string& literal)
    {
        return juce::String (literal).replace ("\\n", "\n").replace ("\\\"", "\"").replace ("\\\\", "\\");
    }

    /** Each run of adjacent string literals in the code, joined as the compiler joins them, with
        the name of the constant it initialises (empty when it initialises none). */
    inline std::vector<std::pair<std::string, juce::String>> literalRuns (const juce::String& code)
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
    inline std::set<juce::String> exitTexts (const juce::File& sourceRoot)
    {
        std::set<juce::String> texts { Updater::successText() };

        for (const auto& file : sourceRoot.getChildFile ("Source").findChildFiles (juce::File::findFiles, false, "*.cpp"))
            for (const auto& [name, text] : literalRuns (file.loadFileAsString()))
                if (text.startsWith ("Guru meditation 0x") || juce::String (name).endsWith ("Text"))
                    texts.insert (text);

        return texts;
    }
} // namespace ExitTextsDetail

using ExitTextsDetail::exitTexts;
