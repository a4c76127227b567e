#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** What keeps a copy of every line of the log: this run's file. */
class LogFileSink
{
public:
    virtual ~LogFileSink() = default;

    /** Appends one line (without its line break). Called one line at a time. */
    virtual void write (const juce::String& line) = 0;
};

//==============================================================================
/** The program's debug log: the one way every line is logged, the program's own and libusb's.

    Each line goes where the design sends the log (the framework's debug output: standard error on
    Linux, the debugger's output elsewhere) and, while a run's file is attached, into that file as
    well. Both threads of the program and libusb log, so a line goes to the file and then to
    standard error before the next line goes anywhere: the two get the same lines in the same order,
    but for the lines meant for the file alone.
    Nothing standard error does keeps a line from the file or holds up the program: a line it
    refuses is dropped there and the next is tried again, and a line it could take only by waiting
    (a full pipe that nobody reads) is dropped there too.
*/
class DebugLog final
{
public:
    /** Logs one line (without its line break). Called from any thread. */
    static void write (const juce::String& line);

    /** Logs one line in the attached file alone, for support: what standard error shows stays as it
        was. Called from any thread. */
    static void writeToFileOnly (const juce::String& line);

    /** How many lines the attached files have been given so far: a line is still a file's last
        while this has not moved on since it was written. */
    static int linesToFile();

    /** From now on every line libusb logs, of every context, comes through write() instead of
        going to standard error by itself. */
    static void takeLibusbLines();

    /** The file that gets a copy of every line from now on, or nullptr for none. The file must
        stay alive until it is replaced. Called on the message thread. */
    static void attachFile (LogFileSink* file);

private:
    DebugLog() = delete;
};
