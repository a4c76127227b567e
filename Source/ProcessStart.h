#pragma once

//==============================================================================
/** What the process sets up before anything else runs: before the framework starts, before any
    file, socket or thread is made.

    Where the log goes must never stop, stall or kill an update. A program may be started with
    descriptors 0 to 2 closed (launchers, services and wrappers do that); the next file or socket
    opened would then take one of those numbers, and the log's lines would go into it, the
    framework's message loop included. And a standard error whose reader has gone (a pager the user
    quit) would kill the process at its next line with SIGPIPE, mid-erase as likely as not, and a
    terminal set to stop background writers (`stty tostop`) would stop it there with SIGTTOU. A
    HOME that is not a path from the root folder (a launcher's literal "~") is no home.
*/
class ProcessStart final
{
public:
    /** Points each of descriptors 0 to 2 that is closed at /dev/null, and ignores SIGPIPE, SIGXFSZ
        and SIGTTOU, so a write to a pipe nobody reads, or to a file past the size limit, fails
        instead, and a write to a terminal from its background goes out; unsets a HOME that is not
        an absolute path, so that the account's home serves. Called before anything else: before
        main() and before static objects are made. */
    static void prepare();

private:
    ProcessStart() = delete;
};
