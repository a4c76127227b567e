#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace ZentrakSim
{

// The program run under the simulation: started with posix_spawnp (PATH searched), inheriting the
// environment (the umockdev preload, UMOCKDEV_DIR), the standard streams and the timer slack.
// While wait() runs, SIGINT and SIGTERM sent to this process are passed on to the program.
//
// Signals are taken synchronously (sigwaitinfo) rather than by a handler, which the sanitizers and a
// process full of other threads would delay: call blockSignals() on the main thread before any other
// thread starts, so that every thread inherits the mask. The program itself starts with none blocked,
// and with SIGTTOU at its default action whatever the runner does with it.
class ChildProgram final
{
public:
    static void blockSignals();

    explicit ChildProgram (const std::vector<std::string>& command);   // throws std::runtime_error if it cannot start
    ~ChildProgram();                                                   // waits for the program if wait() was not called

    ChildProgram (const ChildProgram&) = delete;
    ChildProgram& operator= (const ChildProgram&) = delete;

    // Blocks until the program ends. Returns its exit status, or 128 + the signal that killed it.
    int wait();
    std::string describeEnd() const;   // "exited with status 0", "was killed by signal 9 (Killed)"

private:
    pid_t pid = -1;
    int rawStatus = 0;
    bool ended = false;
};

} // namespace ZentrakSim
