#include "RunLogFile.h"

#include "Updater.h"

#include <libusb.h>

#include <algorithm>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <cerrno>
 #include <fcntl.h>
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

    void append (const char* bytes, size_t size)
    {
        DWORD written = 0;
        WriteFile (handle, bytes, (DWORD) size, &written, nullptr);
    }

    /** A file that another run has open cannot be deleted: the delete fails. */
    static void deleteUnlessHeld (const juce::File& file)
    {
        DeleteFileW (file.getFullPathName().toWideCharPointer());
    }

    static bool makeFolder (const juce::File& folder)
    {
        return folder.createDirectory().wasOk();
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

    void append (const char* bytes, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, bytes, size);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return;

            bytes += written;
            size -= (size_t) written;
        }
    }

    static void deleteUnlessHeld (const juce::File& file)
    {
        const auto path = file.getFullPathName().toRawUTF8();
        const int fd = ::open (path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

        // What cannot be opened (a link, say) is removed itself; nothing it points to is touched.
        if (fd < 0 || ::flock (fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink (path);

        if (fd >= 0)
            ::close (fd);
    }

    static bool makeFolder (const juce::File& folder)
    {
        // The folder belongs to its user alone, as the base directory specification asks.
        if (! folder.getParentDirectory().createDirectory().wasOk())
            return false;

        const auto path = folder.getFullPathName().toRawUTF8();
        if (::mkdir (path, 0700) != 0 && errno != EEXIST)
            return false;

        // Whatever else stands at the name (a file, a link to one) is not ours to change.
        if (! folder.isDirectory())
            return false;

        ::chmod (path, 0700);
        return true;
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
    if (! Handle::makeFolder (folder))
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

    write (headerLine());
    deleteOldestRuns (folder);
}

RunLogFile::~RunLogFile() = default;

void RunLogFile::write (const juce::String& line)
{
    if (handle == nullptr)
        return;

    // One call for the whole line: it is with the system at once, and never interleaved.
    const auto text = lineTime (juce::Time::currentTimeMillis()) + " " + line + "\n";
    handle->append (text.toRawUTF8(), text.getNumBytesAsUTF8());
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
    const auto base = juce::File::isAbsolutePath (stateHome)
                          ? juce::File (stateHome)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/state");
    return base.getChildFile ("zentrak-firmware-updater");
   #endif
}

juce::Array<juce::File> RunLogFile::runFiles (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, juce::String (filePrefix) + "*" + fileSuffix);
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
