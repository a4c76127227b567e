#pragma once

#include <juce_core/juce_core.h>

class RunLogFile;

//==============================================================================
/** The program's debug log: the one way every line is logged, the program's own and libusb's.

    Each line goes where the design sends the log (the framework's debug output: standard error on
    Linux, the debugger's output elsewhere) and, while a run's file is attached, into that file as
    well. The two are written independently, so a standard error that fails or is closed never
    stops the file. Both threads of the program and libusb log, so one line at a time: the file and
    standard error get the same lines in the same order.
*/
class DebugLog final
{
public:
    /** Logs one line (without its line break). Called from any thread. */
    static void write (const juce::String& line);

    /** From now on every line libusb logs, of every context, comes through write() instead of
        going to standard error by itself. */
    static void takeLibusbLines();

    /** The file that gets a copy of every line from now on, or nullptr for none. The file must
        stay alive until it is replaced. Called on the message thread. */
    static void attachFile (RunLogFile* file);

private:
    DebugLog() = delete;
};
