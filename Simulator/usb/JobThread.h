#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace ZentrakSim
{

// Runs jobs one after another, each at its time, on a thread of its own. It serves a thread that
// must not block (umockdev's worker, inside an ioctl) to have work done that takes other locks, and
// the runner to plug, unplug and replug at their moments.
// post() and after() may be called from any thread, also from a job. stop() (and the destructor)
// either drains the queue, running every job at its time, or drops it; a job may call stop().
class JobThread final
{
public:
    enum class OnStop { drain, drop };

    explicit JobThread (OnStop onStop);
    ~JobThread();

    JobThread (const JobThread&) = delete;
    JobThread& operator= (const JobThread&) = delete;

    void post (std::function<void()> job);
    void after (double seconds, std::function<void()> job);

    // With OnStop::drop nothing runs once stop() has returned, and later jobs are ignored.
    void stop();

private:
    using Clock = std::chrono::steady_clock;

    void at (Clock::time_point when, std::function<void()> job);
    void run();

    const OnStop onStop;
    std::mutex lock;
    std::condition_variable changed;
    std::multimap<Clock::time_point, std::function<void()>> jobs;   // equal times run in posting order
    bool stopped = false;
    std::thread worker;
};

} // namespace ZentrakSim
