#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

//==============================================================================
/** What differs from one system to the next, and nothing else: each system fills this in files of
    its own in this folder (Linux*.cpp, Windows*.cpp, Mac*.cpp, and Posix*.cpp for what Linux and
    macOS share), and the build takes the files of the system it builds for. A port adds files here;
    the rest of the program has no branch by system.
*/
namespace Platform
{
    //==============================================================================
    /** What the process sets up before anything else runs: before main(), before static objects
        are made, before any file, socket or thread is made.

        Where the log goes must never stop, stall or kill an update. A program may be started with
        descriptors 0 to 2 closed; a standard error whose reader has gone (a pager the user quit)
        would kill the process at its next line with SIGPIPE, mid-erase as likely as not, and a
        terminal set to stop background writers (`stty tostop`) would stop it there with SIGTTOU. A
        HOME that is not a path from the root folder (a launcher's literal "~") is no home. So on
        Linux and macOS each of descriptors 0 to 2 that is closed points at /dev/null, SIGPIPE,
        SIGXFSZ and SIGTTOU are ignored (a write to a pipe nobody reads, or to a file past the size
        limit, fails instead, and a write to a terminal from its background goes out), and a HOME
        that is not an absolute path is unset, so that the account's home serves. */
    void prepareProcess();

    //==============================================================================
    /** Whether a line written to standard error now goes out without waiting (a pipe whose reader
        stopped reading would hold the thread that logs). */
    bool standardErrorTakesALineNow();

    /** The user's own folder for the run's log files, or none (an empty path); see
        RunLogFile::defaultFolder(). */
    juce::File logFolder();

    /** A run's log file, made new by this run and open while it lives. */
    class LogFile final
    {
    public:
        /** Makes the file, never opening what stands at its name: nullptr when it cannot be made,
            and `nameTaken` tells whether something has that name. The file is its owner's alone,
            and other runs cannot delete it while it is open. */
        static std::unique_ptr<LogFile> createNew (const juce::File& file, bool& nameTaken);
        ~LogFile();

        /** Whether all of it was written. */
        bool append (const char* bytes, std::size_t size);

        /** Deletes the file of an earlier run unless a running one holds it, or it is no file of a
            run's any longer (a link that took the name since). */
        static void deleteUnlessHeld (const juce::File& file);

        /** Makes the log folder, or takes the one there when it is the user's own, a folder of its
            owner's alone; false for anything else at its name (a file, a link, another's folder). */
        static bool makeFolder (const juce::File& folder);

        /** Whether this is a regular file, not a link, a FIFO, a socket or a device. */
        static bool isPlainFile (const juce::File& file);

    private:
        explicit LogFile (std::intptr_t nativeFile) : native (nativeFile) {}
        const std::intptr_t native;   // the system's descriptor or handle

        JUCE_DECLARE_NON_COPYABLE (LogFile)
    };

    //==============================================================================
    /** What a ThreadPause waits on: a wait of the milliseconds asked for that a wake ends early. */
    class PauseSignal final
    {
    public:
        /** For pauses of `thread`, which must outlive this. */
        explicit PauseSignal (juce::Thread& thread);
        ~PauseSignal();

        /** \returns true when woken before the time was up */
        bool wait (int milliseconds) const;

        /** Ends the wait under way, or else the next one, at once. */
        void wake() const;

    private:
        struct Native;
        const std::unique_ptr<Native> native;

        JUCE_DECLARE_NON_COPYABLE (PauseSignal)
    };

    //==============================================================================
    /** SIGTERM (a logout, `kill`) and SIGHUP (the terminal the program was started from closed) stop
        the program as closing its window does, instead of ending it at once, mid-erase as likely as
        not; on Linux (elsewhere nothing is done). Only a write into a pipe runs inside the handler;
        the message thread reads the pipe and does the rest, whichever thread the signal interrupts.
        The framework already handles SIGINT its own way, which ends in the same quit. */
    class StopSignals final
    {
    public:
        /** From now on each of the signals logs its name and calls stop() on the message thread,
            but for one the program was started with ignored, which stays ignored.
            Made and destroyed on the message thread, at most one at a time. */
        explicit StopSignals (std::function<void()> stop);
        /** The signals ignored from now on, until the program has ended. */
        ~StopSignals();

    private:
        struct Native;
        const std::unique_ptr<Native> native;

        JUCE_DECLARE_NON_COPYABLE (StopSignals)
    };

    //==============================================================================
    /** The X display gone while the program runs (an X11 logout, the X server ending) stops the
        program as closing its window does, instead of Xlib ending it at once, mid-erase as likely as
        not: the loss is logged, stop() is called on the thread whose X call found it (the message
        thread, which waits there as a close does), and the program then exits with status 1, never
        going back into the framework, whose display is dead. On X11 (elsewhere nothing is done). */
    class DisplayLoss final
    {
    public:
        /** Made and destroyed on the message thread, once the window is made, at most one at a time. */
        explicit DisplayLoss (std::function<void()> stop);
        ~DisplayLoss();

    private:
        struct Native;
        const std::unique_ptr<Native> native;

        JUCE_DECLARE_NON_COPYABLE (DisplayLoss)
    };

    //==============================================================================
    /** Whether the desktop the window is to open on can be reached. Started without one (no DISPLAY,
        or an X server that refuses the connection, as it does a program run with sudo on another
        user's desktop), the framework has no display to put a window on, and making one would crash.
        \returns the line that says which display could not be opened and what to do, or an empty
                 text when the window has a display to open on. Called on the message thread before
                 the window is made. */
    juce::String displayProblem();

    //==============================================================================
    /** The main window: it keeps its size in pixels at every scale, and its frame offers moving and
        closing only. */
    class FixedSizeWindow final
    {
    public:
        /** Its content in, before it is placed and put on the desktop. */
        static void prepare (juce::DocumentWindow& window);

        /** For the window on the desktop, before it is shown: from now until this is gone it keeps
            its size, and it carries the product's icon where the desktop takes it from the window. */
        explicit FixedSizeWindow (juce::DocumentWindow& window);
        ~FixedSizeWindow();

        /** The style flags the window asks the desktop for, from the framework's. */
        static int styleFlags (const juce::DocumentWindow& window, int flags);

    private:
        struct Native;
        const std::unique_ptr<Native> native;

        JUCE_DECLARE_NON_COPYABLE (FixedSizeWindow)
    };

    /** Where the main window is centred when the framework's own centring would miss the screen a
        person sees as the main one, in the framework's units; none where its centring serves. */
    std::optional<juce::Point<int>> primaryMonitorCentre();

    /** Makes a box's window, on the desktop and not yet shown, one that belongs to its owner's
        window, where the desktop does not do that by itself: kept above that window and with it. */
    void belongTo (juce::ComponentPeer& box, juce::ComponentPeer& owner);
}
