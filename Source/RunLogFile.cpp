#include "RunLogFile.h"

#include "Updater.h"
#include "platform/Platform.h"

#include <libusb.h>

#include <algorithm>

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

    /** "2026-12-14T11:40:05.123Z", the time before each line of the file. */
    juce::String lineTime (juce::int64 ms)
    {
        const auto t = utcTimeOf (ms);
        return juce::String::formatted ("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                                        t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
    }
} // namespace

//==============================================================================
RunLogFile::RunLogFile (const juce::File& folder, juce::int64 startTimeMs)
{
    if (folder == juce::File() || ! Platform::LogFile::makeFolder (folder))
        return;

    const auto firstName = fileNameFor (startTimeMs);
    const auto stem = firstName.upToLastOccurrenceOf (fileSuffix, false, false);

    for (int n = 1; n <= namesTried && handle == nullptr; ++n)
    {
        const auto candidate = folder.getChildFile (n == 1 ? firstName : stem + "_" + juce::String (n) + fileSuffix);
        bool nameTaken = false;
        handle = Platform::LogFile::createNew (candidate, nameTaken);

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
        Platform::LogFile::deleteUnlessHeld (others.getReference (i));
}

juce::File RunLogFile::defaultFolder()
{
    return Platform::logFolder();
}

juce::Array<juce::File> RunLogFile::runFiles (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, juce::String (filePrefix) + "*" + fileSuffix);
    files.removeIf ([] (const juce::File& f) { return ! Platform::LogFile::isPlainFile (f) || ! isRunFileName (f.getFileName()); });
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
