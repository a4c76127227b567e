#include "RunLogFile.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <mutex>

namespace
{
    const char* const folderName = "zentrak-firmware-updater";
    const char* const filePrefix = "run-";
    const char* const fileSuffix = ".log";
}

//==============================================================================
/** Passes everything on to standard error's own buffer and also to the file. Both threads of the
    program log, so one write at a time. */
class RunLogFile::TeeBuffer final : public std::streambuf
{
public:
    TeeBuffer (std::streambuf* standardErrorToUse, const juce::File& fileToWrite)
        : standardError (standardErrorToUse)
    {
        copy.open (fileToWrite.getFullPathName().toStdString(), std::ios::out | std::ios::binary);
    }

    bool isOpen() const   { return copy.is_open(); }

protected:
    int_type overflow (int_type character) override
    {
        if (traits_type::eq_int_type (character, traits_type::eof()))
            return traits_type::not_eof (character);

        const char c = traits_type::to_char_type (character);
        return xsputn (&c, 1) == 1 ? character : traits_type::eof();
    }

    std::streamsize xsputn (const char* text, std::streamsize count) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        copy.write (text, count);
        return standardError->sputn (text, count);
    }

    // std::endl flushes after every line: the file then holds the line even if the program dies.
    int sync() override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        copy.flush();
        return standardError->pubsync();
    }

private:
    std::streambuf* const standardError;
    std::ofstream copy;
    std::mutex mutex;
};

//==============================================================================
RunLogFile::RunLogFile (const juce::File& folder)
{
    if (! folder.createDirectory())
        return;

    // Names sort in time order; two runs started in the same millisecond get distinct names.
    const auto now = juce::Time::getCurrentTime();
    const auto stamp = now.formatted ("%Y-%m-%d_%H-%M-%S.") + juce::String (now.getMilliseconds()).paddedLeft ('0', 3);
    const auto candidate = folder.getNonexistentChildFile (filePrefix + stamp, fileSuffix);

    standardError = std::cerr.rdbuf();
    auto newTee = std::make_unique<TeeBuffer> (standardError, candidate);
    if (! newTee->isOpen())
        return;

    file = candidate;
    tee = std::move (newTee);
    std::cerr.rdbuf (tee.get());

    auto files = runFiles (folder);
    for (int i = 0; i < files.size() - runsKept; ++i)
        files.getReference (i).deleteFile();
}

RunLogFile::~RunLogFile()
{
    if (tee != nullptr)
        std::cerr.rdbuf (standardError);
}

juce::File RunLogFile::defaultFolder()
{
    const auto stateHome = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    const auto base = juce::File::isAbsolutePath (stateHome)
                          ? juce::File (stateHome)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/state");
    return base.getChildFile (folderName);
}

juce::Array<juce::File> RunLogFile::runFiles (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, juce::String (filePrefix) + "*" + fileSuffix);
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFileName() < b.getFileName(); });
    return files;
}
