#pragma once

#include "DebugLog.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace Platform { class LogFile; }

//==============================================================================
/** A file of this run's debug log, which a user can send to support.

    The file is made new in the log folder and only ever by this run: it is never a file or a link
    that stood there before, it is readable by its owner alone, and it stays locked while the run
    lives so that no other run deletes it. The folder is this user's own folder: whatever else
    stands at its name (a file, a link, another user's folder) is left alone, and then there is no
    file. Every line is written to the system at once, so a run
    that is killed keeps all it logged. The file starts with a line that names the program's
    version, the firmware it carries, libusb's version and the operating system, and each line
    starts with its time (UTC, to the millisecond). After the file is made and its first line is
    in it, only the newest files of the folder are kept: of the files named as a run names its own
    (not links), the oldest go. When the folder cannot be written, or the file cannot take its
    first line, there is no file, no earlier file goes, and write() does nothing.
*/
class RunLogFile final : public LogFileSink
{
public:
    /** How many runs' files the folder keeps, this run's included. */
    static constexpr int runsKept = 5;

    /** Makes this run's file in `folder`, named by the start time, then deletes the oldest files
        except this one and files that running instances hold. */
    explicit RunLogFile (const juce::File& folder, juce::int64 startTimeMs = juce::Time::currentTimeMillis());

    ~RunLogFile() override;

    /** This run's file; a non-existent file when it could not be created. */
    const juce::File& getFile() const noexcept   { return file; }

    /** Appends one line after the current time. Not for concurrent calls (DebugLog makes them one
        at a time). */
    void write (const juce::String& line) override;

    /** The user's own folder for the logs: on Linux $XDG_STATE_HOME/zentrak-firmware-updater, or
        ~/.local/state/zentrak-firmware-updater when XDG_STATE_HOME is not set or not an absolute
        path, the home being $HOME where it is absolute and the account's otherwise; none (an
        empty path) when neither is absolute; on Windows %LOCALAPPDATA%\Zentrak Firmware Updater\logs; on macOS
        Library/Logs/Zentrak Firmware Updater in the home, found as on Linux. */
    static juce::File defaultFolder();

    /** The files of earlier runs and this one in `folder`, oldest first: files with the names runs
        give them, exactly, and no links. */
    static juce::Array<juce::File> runFiles (const juce::File& folder);

    /** The name of the file a run started at `timeMs` takes first: run-2026-12-14_11-40-05.123Z.log,
        the time in UTC, so that names sort in the order of starting whatever the local clock does. */
    static juce::String fileNameFor (juce::int64 timeMs);

    /** The file's first line without its time: the program's and the firmware's versions, libusb's
        version and the system, e.g. "Zentrak Firmware Updater V, firmware F, libusb 1.0.26.11724, Linux". */
    static juce::String headerLine();

private:
    /** Whether the whole line went to the file. */
    bool writeLine (const juce::String& line);
    void deleteOldestRuns (const juce::File& folder) const;

    juce::File file;
    std::unique_ptr<Platform::LogFile> handle;

    JUCE_DECLARE_NON_COPYABLE (RunLogFile)
};
