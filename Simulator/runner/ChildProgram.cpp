#include "ChildProgram.h"

#include <atomic>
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
    std::atomic<pid_t> signalTarget { -1 };
    static_assert (std::atomic<pid_t>::is_always_lock_free, "read from a signal handler");

    void passSignalOn (int signal)
    {
        if (const pid_t target = signalTarget.load(); target > 0)
            kill (target, signal);
    }

    void setForwarding (bool on)
    {
        struct sigaction action {};
        action.sa_handler = on ? &passSignalOn : SIG_DFL;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction (SIGINT, &action, nullptr);
        sigaction (SIGTERM, &action, nullptr);
    }
}

ChildProgram::ChildProgram (const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const auto& argument : command)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);

    // The child gets default handlers for the signals this process passes on.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t defaults;
    sigemptyset (&defaults);
    sigaddset (&defaults, SIGINT);
    sigaddset (&defaults, SIGTERM);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF);

    const int error = posix_spawnp (&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy (&attributes);
    if (error != 0)
        throw std::runtime_error ("cannot start " + command.front() + ": " + std::strerror (error));

    signalTarget = pid;
    setForwarding (true);
}

ChildProgram::~ChildProgram()
{
    wait();
}

int ChildProgram::wait()
{
    while (! ended)
    {
        if (waitpid (pid, &rawStatus, 0) == pid)
            ended = true;
        else if (errno != EINTR)
        {
            rawStatus = 127 << 8;
            ended = true;
        }
    }
    setForwarding (false);
    signalTarget = -1;
    return WIFSIGNALED (rawStatus) ? 128 + WTERMSIG (rawStatus) : WEXITSTATUS (rawStatus);
}

std::string ChildProgram::describeEnd() const
{
    if (WIFSIGNALED (rawStatus))
        return "was killed by signal " + std::to_string (WTERMSIG (rawStatus)) + " (" + strsignal (WTERMSIG (rawStatus)) + ")";
    return "exited with status " + std::to_string (WEXITSTATUS (rawStatus));
}

} // namespace ZentrakSim
