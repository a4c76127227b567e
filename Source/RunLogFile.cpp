#include "RunLogFile.h"

#include "Updater.h"

#include <libusb.h>

#include <algorithm>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <cerrno>
 #include <fcntl.h>
 #include <pwd.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
    const char* const filePrefix = "run-";
    const char* const fileSuffix = ".log";
    constexpr int namesTried = 100;   // runs that start in the same millisecond take _2, _3 ...

    struct UtcTime
    {
        int year, month, day, hour, minute, second, millisecond;
    };

    /** The calendar date and time in UTC of milliseconds since 1970, the same on every system
        (days to a civil date after H. Hinnant's algorithm). */
    UtcTime utcTimeOf (juce::int64 ms)
    {
        const auto msPerDay = (juce::int64) 86400000;
        auto days = ms / msPerDay;
        auto inDay = ms % msPerDay;

        if (inDay < 0)
        {
            inDay += msPerDay;
            --days;
        }

        days += 719468;
        const auto era = (days >= 0 ? days : days - 146096) / 146097;
        const auto dayOfEra = days - era * 146097;
        const auto yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
        const auto dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
        const auto shiftedMonth = (5 * dayOfYear + 2) / 153;
        const auto month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;

        return { (int) (yearOfEra + era * 400 + (month <= 2 ? 1 : 0)), (int) month,
                 (int) (dayOfYear - (153 * shiftedMonth + 2) / 5 + 1),
                 (int) (inDay / 3600000), (int) (inDay / 60000 % 60), (int) (inDay / 1000 % 60), (int) (inDay % 1000) };
    }

    /** Milliseconds since 1970 of a date and time in UTC (days from a civil date after the same
        algorithm). */
    juce::int64 millisecondsOf (const UtcTime& t)
    {
        const auto year = (juce::int64) t.year - (t.month <= 2 ? 1 : 0);
        const auto era = (year >= 0 ? year : year - 399) / 400;
        const auto yearOfEra = year - era * 400;
        const auto dayOfYear = (153 * (t.month > 2 ? t.month - 3 : t.month + 9) + 2) / 5 + t.day - 1;
        const auto dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
        const auto days = era * 146097 + dayOfEra - 719468;
        return ((days * 24 + t.hour) * 60 + t.minute) * 60000 + t.second * 1000 + t.millisecond;
    }

    /** The number of `count` digits at `start` of `text`, or -1 where any is not a digit or the
        text ends before them. */
    int digitsAt (const juce::String& text, int start, int count)
    {
        if (text.length() < start + count)
            return -1;

        int value = 0;

        for (int i = start; i < start + count; ++i)
        {
            if (! juce::CharacterFunctions::isDigit (text[i]))
                return -1;
            value = value * 10 + (text[i] - '0');
        }

        return value;
    }

    /** Whether a run of this program names a file so: the name for a start time, or that name
        with _2 ... _100, exactly. The time read from the name must give the name back, so no other
        file that merely looks like a log is ever taken for one. */
    bool isRunFileName (const juce::String& name)
    {
        // run-2026-12-14_11-40-05.123Z: the fields at their places; the separators are checked by the round trip.
        const UtcTime t { digitsAt (name, 4, 4), digitsAt (name, 9, 2), digitsAt (name, 12, 2), digitsAt (name, 15, 2),
                          digitsAt (name, 18, 2), digitsAt (name, 21, 2), digitsAt (name, 24, 3) };
        if (t.year < 0 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31
            || t.hour < 0 || t.minute < 0 || t.second < 0 || t.millisecond < 0)
            return false;

        const auto firstName = RunLogFile::fileNameFor (millisecondsOf (t));
        if (name == firstName)
            return true;

        const auto stem = firstName.upToLastOccurrenceOf (fileSuffix, false, false) + "_";
        if (! name.startsWith (stem) || ! name.endsWith (fileSuffix))
            return false;

        const auto number = name.substring (stem.length(), name.length() - juce::String (fileSuffix).length());
        return number.containsOnly ("0123456789") && ! number.startsWith ("0")
               && number.getIntValue() >= 2 && number.getIntValue() <= namesTried && number.length() <= 3;
    }

   #if ! JUCE_WINDOWS && ! JUCE_MAC
    /** A path from the root folder. The framework also counts one that starts with '~' as absolute
        and expands it from $HOME, which a launcher may have set to "~" itself (it expands no tilde):
        the framework's expansion then never ends. The base directory rules count it as relative. */
    bool startsAtTheRoot (const juce::String& path)
    {
        return path.startsWithChar ('/');
    }

    /** The user's home: $HOME when it is an absolute path; otherwise (unset, empty or relative, as
        `HOME= ` or `HOME=~` leave it) the account's, which must be absolute too; none else. */
    juce::File homeFolder()
    {
        const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        if (startsAtTheRoot (home))
            return juce::File (home);

        const auto* account = ::getpwuid (::getuid());
        const auto accountHome = account != nullptr ? juce::String (juce::CharPointer_UTF8 (account->pw_dir)) : juce::String();
        return startsAtTheRoot (accountHome) ? juce::File (accountHome) : juce::File();
    }
   #endif

    /** "2026-12-14T11:40:05.123Z", the time before each line of the file. */
    juce::String lineTime (juce::int64 ms)
    {
        const auto t = utcTimeOf (ms);
        return juce::String::formatted ("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                                        t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
    }
} // namespace

//==============================================================================
/** The open file, made exclusively by this run. */
class RunLogFile::Handle final
{
public:
   #if JUCE_WINDOWS
    /** nullptr when the file cannot be made; `nameTaken` tells whether something has that name. */
    static std::unique_ptr<Handle> createNew (const juce::File& file, bool& nameTaken)
    {
        // CREATE_NEW never opens what stands at the name. Without FILE_SHARE_DELETE nobody can
        // delete the file while this run has it open.
        const auto h = CreateFileW (file.getFullPathName().toWideCharPointer(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        nameTaken = h == INVALID_HANDLE_VALUE
                    && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS);
        return h == INVALID_HANDLE_VALUE ? nullptr : std::unique_ptr<Handle> (new Handle (h));
    }

    ~Handle()   { CloseHandle (handle); }

    /** Whether all of it was written. */
    bool append (const char* bytes, size_t size)
    {
        DWORD written = 0;
        return WriteFile (handle, bytes, (DWORD) size, &written, nullptr) && written == (DWORD) size;
    }

    /** A file that another run has open cannot be deleted: the delete fails. */
    static void deleteUnlessHeld (const juce::File& file)
    {
        DeleteFileW (file.getFullPathName().toWideCharPointer());
    }

    /** A link (or junction) named as a run is no run's file. */
    static bool isPlainFile (const juce::File& file)
    {
        return file.existsAsFile() && ! file.isSymbolicLink();
    }

    /** A link (or junction) at the folder's name is not the folder: it is left alone. */
    static bool makeFolder (const juce::File& folder)
    {
        return folder.createDirectory().wasOk() && folder.isDirectory() && ! folder.isSymbolicLink();
    }

   #else
    static std::unique_ptr<Handle> createNew (const juce::File& file, bool& nameTaken)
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
        return std::unique_ptr<Handle> (new Handle (fd));
    }

    ~Handle()   { ::close (fd); }

    /** Whether all of it was written. */
    bool append (const char* bytes, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, bytes, size);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return false;

            bytes += written;
            size -= (size_t) written;
        }

        return true;
    }

    static void deleteUnlessHeld (const juce::File& file)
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

    /** A link, a FIFO, a socket or a device named as a run is no run's file. */
    static bool isPlainFile (const juce::File& file)
    {
        struct stat info {};
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
    }

    static bool makeFolder (const juce::File& folder)
    {
        // The folder belongs to its user alone, as the base directory specification asks.
        if (! folder.getParentDirectory().createDirectory().wasOk())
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
   #endif

private:
   #if JUCE_WINDOWS
    explicit Handle (HANDLE h) : handle (h) {}
    const HANDLE handle;
   #else
    explicit Handle (int descriptor) : fd (descriptor) {}
    const int fd;
   #endif
};

//==============================================================================
RunLogFile::RunLogFile (const juce::File& folder, juce::int64 startTimeMs)
{
    if (folder == juce::File() || ! Handle::makeFolder (folder))
        return;

    const auto firstName = fileNameFor (startTimeMs);
    const auto stem = firstName.upToLastOccurrenceOf (fileSuffix, false, false);

    for (int n = 1; n <= namesTried && handle == nullptr; ++n)
    {
        const auto candidate = folder.getChildFile (n == 1 ? firstName : stem + "_" + juce::String (n) + fileSuffix);
        bool nameTaken = false;
        handle = Handle::createNew (candidate, nameTaken);

        if (handle != nullptr)
            file = candidate;
        else if (! nameTaken)
            return;
    }

    if (handle == nullptr)
        return;

    // A file that cannot take even its first line (a full disk) is no log: it goes, and so that
    // the logs support needs are not lost run by run, no earlier one goes for it.
    if (! writeLine (headerLine()))
    {
        handle.reset();
        file.deleteFile();
        file = juce::File();
        return;
    }

    deleteOldestRuns (folder);
}

RunLogFile::~RunLogFile() = default;

void RunLogFile::write (const juce::String& line)
{
    if (handle != nullptr)
        writeLine (line);
}

bool RunLogFile::writeLine (const juce::String& line)
{
    // One call for the whole line: it is with the system at once, and never interleaved.
    const auto text = lineTime (juce::Time::currentTimeMillis()) + " " + line + "\n";
    return handle->append (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void RunLogFile::deleteOldestRuns (const juce::File& folder) const
{
    auto others = runFiles (folder);
    others.removeFirstMatchingValue (file);

    // Oldest first; this run's own file is never among them, whatever its name sorts like.
    for (int i = 0; i < others.size() + 1 - runsKept; ++i)
        Handle::deleteUnlessHeld (others.getReference (i));
}

juce::File RunLogFile::defaultFolder()
{
   #if JUCE_WINDOWS
    return juce::File::getSpecialLocation (juce::File::windowsLocalAppData).getChildFile ("Zentrak Firmware Updater\\logs");
   #elif JUCE_MAC
    return juce::File ("~/Library/Logs/Zentrak Firmware Updater");
   #else
    const auto stateHome = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    if (startsAtTheRoot (stateHome))
        return juce::File (stateHome).getChildFile ("zentrak-firmware-updater");

    const auto home = homeFolder();
    return home == juce::File() ? juce::File() : home.getChildFile (".local/state/zentrak-firmware-updater");
   #endif
}

juce::Array<juce::File> RunLogFile::runFiles (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, juce::String (filePrefix) + "*" + fileSuffix);
    files.removeIf ([] (const juce::File& f) { return ! Handle::isPlainFile (f) || ! isRunFileName (f.getFileName()); });
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFileName() < b.getFileName(); });
    return files;
}

juce::String RunLogFile::fileNameFor (juce::int64 timeMs)
{
    const auto t = utcTimeOf (timeMs);
    return filePrefix + juce::String::formatted ("%04d-%02d-%02d_%02d-%02d-%02d.%03dZ",
                                                 t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond)
         + fileSuffix;
}

juce::String RunLogFile::headerLine()
{
    const auto* usb = libusb_get_version();
    return juce::String (JUCE_APPLICATION_NAME_STRING) + " " + JUCE_APPLICATION_VERSION_STRING
         + ", firmware " + Updater::firmwareVersion
         + ", libusb " + juce::String (usb->major) + "." + juce::String (usb->minor) + "." + juce::String (usb->micro)
         + "." + juce::String (usb->nano) + usb->rc
         + ", " + juce::SystemStats::getOperatingSystemName();
}
