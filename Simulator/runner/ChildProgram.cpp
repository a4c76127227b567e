/*
 * Starts a program with a clean signal mask, then waits for it while passing on the signals sent
 * to the runner. The mask set by blockSignals() must be in force before wait(), because
 * sigwaitinfo() needs its signals blocked. wait() reaps the child once and keeps the raw status,
 * which describeEnd() decodes, so describeEnd() has a meaning only after wait().
 */
#include "ChildProgram.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace ZentrakSim
{

namespace
{
    sigset_t handledSignals()
    {
        sigset_t signals;
        sigemptyset (&signals);
        sigaddset (&signals, SIGINT);
        sigaddset (&signals, SIGTERM);
        // SIGCHLD is in the set only to wake wait(); the other three are forwarded.
        sigaddset (&signals, SIGHUP);
        sigaddset (&signals, SIGCHLD);
        return signals;
    }
}

void ChildProgram::blockSignals()
{
    const sigset_t signals = handledSignals();
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);
}

ChildProgram::ChildProgram (const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const auto& argument : command)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t noneBlocked;
    sigemptyset (&noneBlocked);
    posix_spawnattr_setsigmask (&attributes, &noneBlocked);
    // The runner ignores SIGTTOU for itself; the program gets it as the terminal gives it.
    sigset_t asTheTerminalGives;
    sigemptyset (&asTheTerminalGives);
    sigaddset (&asTheTerminalGives, SIGTTOU);
    posix_spawnattr_setsigdefault (&attributes, &asTheTerminalGives);
    // Without these two flags posix_spawnp() ignores the mask and the default set prepared above.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const int error = posix_spawnp (&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy (&attributes);
    if (error != 0)
        throw std::runtime_error ("cannot start " + command.front() + ": " + std::strerror (error));
}

ChildProgram::~ChildProgram()
{
    wait();
}

int ChildProgram::wait()
{
    const sigset_t signals = handledSignals();
    while (! ended)
    {
        // Poll before sleeping: a child that ended earlier is reaped at once. One that ends
        // between the two calls leaves a blocked SIGCHLD pending, so sigwaitinfo() returns
        // immediately.
        const pid_t done = waitpid (pid, &rawStatus, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
        {
            ended = true;
            break;
        }

        const int signal = sigwaitinfo (&signals, nullptr);
        if (signal != SIGCHLD)
            kill (pid, signal);
    }
    return WIFSIGNALED (rawStatus) ? 128 + WTERMSIG (rawStatus) : WEXITSTATUS (rawStatus);
}

std::string ChildProgram::describeEnd() const
{
    if (WIFSIGNALED (rawStatus))
        return "was killed by signal " + std::to_string (WTERMSIG (rawStatus)) + " (" + strsignal (WTERMSIG (rawStatus)) + ")";
    return "exited with status " + std::to_string (WEXITSTATUS (rawStatus));
}

} // namespace ZentrakSim
