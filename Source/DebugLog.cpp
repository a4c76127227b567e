#include "DebugLog.h"

#include "RunLogFile.h"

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

    RunLogFile* attachedFile = nullptr;   // guarded by lineLock()

    void LIBUSB_CALL libusbLine (libusb_context*, enum libusb_log_level, const char* text)
    {
        // libusb ends its lines with a line break of its own; the log adds one to every line.
        DebugLog::write (juce::String (text).trimCharactersAtEnd ("\r\n"));
    }
} // namespace

void DebugLog::write (const juce::String& line)
{
    const std::lock_guard<std::mutex> lock (lineLock());

    // A standard error that failed once (full, or a reader that went away) is tried again for
    // every line, instead of the stream staying bad for the rest of the run.
    std::cerr.clear();
    juce::Logger::outputDebugString (line);

    if (attachedFile != nullptr)
        attachedFile->write (line);
}

void DebugLog::takeLibusbLines()
{
    libusb_set_log_cb (nullptr, &libusbLine, LIBUSB_LOG_CB_GLOBAL);
}

void DebugLog::attachFile (RunLogFile* file)
{
    const std::lock_guard<std::mutex> lock (lineLock());
    attachedFile = file;
}
