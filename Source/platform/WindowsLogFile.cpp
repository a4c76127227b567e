// A run's log file on Windows, and its folder.
#include "Platform.h"

#include <windows.h>

using Platform::LogFile;

namespace
{
    HANDLE handleOf (std::intptr_t native)
    {
        return reinterpret_cast<HANDLE> (native);
    }
} // namespace

juce::File Platform::logFolder()
{
    return juce::File::getSpecialLocation (juce::File::windowsLocalAppData).getChildFile ("Zentrak Firmware Updater\\logs");
}

std::unique_ptr<LogFile> LogFile::createNew (const juce::File& file, bool& nameTaken)
{
    // CREATE_NEW never opens what stands at the name. Without FILE_SHARE_DELETE nobody can
    // delete the file while this run has it open.
    const auto h = CreateFileW (file.getFullPathName().toWideCharPointer(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    nameTaken = h == INVALID_HANDLE_VALUE
                && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS);
    return h == INVALID_HANDLE_VALUE ? nullptr : std::unique_ptr<LogFile> (new LogFile (reinterpret_cast<std::intptr_t> (h)));
}

LogFile::~LogFile()
{
    CloseHandle (handleOf (native));
}

bool LogFile::append (const char* bytes, std::size_t size)
{
    DWORD written = 0;
    return WriteFile (handleOf (native), bytes, (DWORD) size, &written, nullptr) && written == (DWORD) size;
}

void LogFile::deleteUnlessHeld (const juce::File& file)
{
    // A file that another run has open cannot be deleted: the delete fails.
    DeleteFileW (file.getFullPathName().toWideCharPointer());
}

bool LogFile::makeFolder (const juce::File& folder)
{
    // A link (or junction) at the folder's name is not the folder: it is left alone.
    return folder.createDirectory().wasOk() && folder.isDirectory() && ! folder.isSymbolicLink();
}

bool LogFile::isPlainFile (const juce::File& file)
{
    // A link (or junction) named as a run is no run's file.
    return file.existsAsFile() && ! file.isSymbolicLink();
}
