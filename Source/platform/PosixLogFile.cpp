// A run's log file on Linux and macOS.
#include "Platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using Platform::LogFile;

std::unique_ptr<LogFile> LogFile::createNew (const juce::File& file, bool& nameTaken)
{
    // O_EXCL | O_NOFOLLOW: never a file or a link that stood at the name; the mode is the
    // owner's alone whatever the umask allows.
    const int fd = ::open (file.getFullPathName().toRawUTF8(),
                           O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    nameTaken = fd < 0 && errno == EEXIST;

    if (fd < 0)
        return nullptr;

    // Held as long as the run lives: other runs leave a locked file alone.
    ::flock (fd, LOCK_EX | LOCK_NB);
    return std::unique_ptr<LogFile> (new LogFile (fd));
}

LogFile::~LogFile()
{
    ::close ((int) native);
}

bool LogFile::append (const char* bytes, std::size_t size)
{
    while (size > 0)
    {
        const auto written = ::write ((int) native, bytes, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        bytes += written;
        size -= (std::size_t) written;
    }

    return true;
}

void LogFile::deleteUnlessHeld (const juce::File& file)
{
    const auto path = file.getFullPathName().toRawUTF8();
    const int fd = ::open (path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return;   // a link that took the name since, say: neither it nor what it points to is ours

    struct stat info {};
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && ::flock (fd, LOCK_EX | LOCK_NB) == 0)
        ::unlink (path);

    ::close (fd);
}

// The folders above the log folder, made as mkdir -p makes them: another run started at the same
// moment may make one between the look and the mkdir, which is no failure.
static bool makeParents (const juce::File& folder)
{
    if (folder.isDirectory())
        return true;

    const auto parent = folder.getParentDirectory();
    if (parent != folder && ! makeParents (parent))
        return false;

    return ::mkdir (folder.getFullPathName().toRawUTF8(), 0777) == 0 || (errno == EEXIST && folder.isDirectory());
}

bool LogFile::makeFolder (const juce::File& folder)
{
    // The folder belongs to its user alone, as the base directory specification asks.
    if (! makeParents (folder.getParentDirectory()))
        return false;

    const auto path = folder.getFullPathName().toRawUTF8();
    if (::mkdir (path, 0700) != 0 && errno != EEXIST)
        return false;

    // Opened without following a link: whatever else stands at the name (a file, a link to a
    // folder or to anything) is not ours to change, and neither is a folder of another user's.
    const int fd = ::open (path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;

    struct stat info {};
    const bool ours = ::fstat (fd, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::geteuid();
    if (ours)
        ::fchmod (fd, 0700);

    ::close (fd);
    return ours;
}

bool LogFile::isPlainFile (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}
