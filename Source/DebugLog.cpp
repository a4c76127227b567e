#include "DebugLog.h"

#include "platform/Platform.h"

#include <libusb.h>

#include <iostream>
#include <mutex>

namespace
{
    std::mutex& lineLock()
    {
        static std::mutex lock;
        return lock;
    }

    LogFileSink* attachedFile = nullptr;   // guarded by lineLock()
    int fileLines = 0;                     // guarded by lineLock()

    void LIBUSB_CALL libusbLine (libusb_context*, enum libusb_log_level, const char* text)
    {
        // libusb ends its lines with a line break of its own; the log adds one to every line.
        DebugLog::write (juce::String (text).trimCharactersAtEnd ("\r\n"));
    }

    void writeToAttachedFile (const juce::String& line)
    {
        if (attachedFile != nullptr)
        {
            attachedFile->write (line);
            ++fileLines;
        }
    }

    void writeToStandardError (const juce::String& line)
    {
        // A pipe whose reader stopped reading (a pager left on its first page) would otherwise hold
        // the thread that logs, and with it the update, until the reader reads again.
        if (! Platform::standardErrorTakesALineNow())
            return;

        // A standard error that failed once (full, or a reader that went away) is tried again for
        // every line, instead of the stream staying bad for the rest of the run.
        std::cerr.clear();
        juce::Logger::outputDebugString (line);
    }
} // namespace

void DebugLog::write (const juce::String& line)
{
    const std::lock_guard<std::mutex> lock (lineLock());

    // The file first: it is what a user sends to support, so standard error never keeps a line from it.
    writeToAttachedFile (line);
    writeToStandardError (line);
}

void DebugLog::writeToFileOnly (const juce::String& line)
{
    const std::lock_guard<std::mutex> lock (lineLock());
    writeToAttachedFile (line);
}

int DebugLog::linesToFile()
{
    const std::lock_guard<std::mutex> lock (lineLock());
    return fileLines;
}

void DebugLog::takeLibusbLines()
{
    libusb_set_log_cb (nullptr, &libusbLine, LIBUSB_LOG_CB_GLOBAL);
}

void DebugLog::attachFile (LogFileSink* file)
{
    const std::lock_guard<std::mutex> lock (lineLock());
    attachedFile = file;
}
