// The process on Linux and macOS.
#include "Platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

void Platform::prepareProcess()
{
    // Started with descriptors 0 to 2 closed (launchers, services and wrappers do that), the next
    // file or socket opened would take one of those numbers, and the log's lines would go into it.
    for (int stream = 0; stream <= 2; ++stream)
    {
        if (::fcntl (stream, F_GETFD) >= 0 || errno != EBADF)
            continue;

        // The lowest free number is taken, so this fills the closed ones in order.
        const int fd = ::open ("/dev/null", O_RDWR);

        if (fd >= 0 && fd != stream)
        {
            ::dup2 (fd, stream);
            ::close (fd);
        }
    }

    ::signal (SIGPIPE, SIG_IGN);
    ::signal (SIGXFSZ, SIG_IGN);   // a log file at the size limit (ulimit -f) refuses writes instead
    ::signal (SIGTTOU, SIG_IGN);   // started in a terminal's background with `stty tostop`: the line goes out instead of stopping the run

    // A launcher expands no tilde, so HOME may be "~" or another relative path. The framework
    // expands a leading '~' from HOME, which for "~" never ends (the stack runs out at the first
    // text drawn); without HOME it takes the account's home, as everything here then does.
    if (const char* home = ::getenv ("HOME"); home != nullptr && home[0] != '/')
        ::unsetenv ("HOME");
}

bool Platform::standardErrorTakesALineNow()
{
    pollfd standardError { STDERR_FILENO, POLLOUT, 0 };
    return ::poll (&standardError, 1, 0) == 1 && (standardError.revents & POLLOUT) != 0;
}
