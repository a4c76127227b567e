#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdio>
#include <string>
#include <unistd.h>

/** Collects what the program writes to standard error while it is alive: the updater's log
    lines go there (and libusb's own messages, which lines() leaves out). */
class LogCapture final
{
public:
    LogCapture()
    {
        std::fflush (stderr);
        savedStderr = ::dup (STDERR_FILENO);
        file = std::tmpfile();
        ::dup2 (::fileno (file), STDERR_FILENO);
    }

    ~LogCapture()
    {
        restore();
        std::fclose (file);
    }

    /** The program's own log lines, in order; what libusb or the test harness write is left out. */
    juce::StringArray lines()
    {
        juce::StringArray result;

        for (const auto& line : juce::StringArray::fromLines (juce::String (everything())))
            if (line.startsWith ("INFO : ") || line.startsWith ("ERROR: ") || line.startsWith ("Memory desc: "))
                result.add (line);

        return result;
    }

    /** Everything written so far, also echoed to the real stderr when the capture ends. */
    std::string everything()
    {
        std::fflush (stderr);
        std::string text;
        char buffer[4096];
        std::rewind (file);

        for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), file)) > 0;)
            text.append (buffer, n);

        std::fseek (file, 0, SEEK_END);
        return text;
    }

private:
    void restore()
    {
        if (savedStderr < 0)
            return;

        const auto text = everything();
        ::dup2 (savedStderr, STDERR_FILENO);
        ::close (savedStderr);
        savedStderr = -1;

        if (::testing::Test::HasFailure())
            std::fputs (text.c_str(), stderr);   // the log explains a failure
    }

    std::FILE* file = nullptr;
    int savedStderr = -1;
};

namespace juce
{
    /** Lets test failures print log lines as text. */
    inline void PrintTo (const StringArray& lines, std::ostream* out)
    {
        *out << "\n    " << lines.joinIntoString ("\n    ");
    }
} // namespace juce
