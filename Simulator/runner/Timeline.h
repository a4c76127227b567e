#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace ZentrakSim
{

// Runs jobs at their time on a thread of its own: the runner's plug, unplug and replug moments.
// after() may be called from any thread, also from a job; once stop() has returned, nothing runs any
// more and after() is ignored.
class Timeline final
{
public:
    Timeline();
    ~Timeline();

    Timeline (const Timeline&) = delete;
    Timeline& operator= (const Timeline&) = delete;

    void after (double seconds, std::function<void()> job);
    void stop();

private:
    using Clock = std::chrono::steady_clock;

    void run();

    std::mutex lock;
    std::condition_variable changed;
    std::multimap<Clock::time_point, std::function<void()>> jobs;
    bool stopped = false;
    std::thread worker;
};

} // namespace ZentrakSim
