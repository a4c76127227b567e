#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

/** A parameterised case's name as GoogleTest accepts it: letters and digits kept, anything else '_'. */
inline std::string testCaseName (std::string text)
{
    for (auto& c : text)
        if (! std::isalnum (static_cast<unsigned char> (c)))
            c = '_';

    return text.empty() ? "empty" : text;
}

/** For INSTANTIATE_TEST_SUITE_P's name argument: each case named by its parameter as the tests
    print it (its PrintTo or operator<<; a text as it is), so that its CTest name is readable and
    the same in every build. A type with neither would print as its raw bytes: give it one, or
    name its cases with a function of its own that calls testCaseName. */
struct NamedByParameter
{
    template <typename Info>
    std::string operator() (const Info& info) const     { return testCaseName (text (info.param)); }

private:
    static std::string text (const char* value)         { return value; }
    static std::string text (const std::string& value)  { return value; }

    template <typename Value>
    static std::string text (const Value& value)        { return ::testing::PrintToString (value); }
};
