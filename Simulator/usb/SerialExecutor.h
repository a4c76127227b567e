#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ZentrakSim
{

// Runs posted jobs one after another on a thread of its own, so that a thread which must not block
// (umockdev's worker, inside an ioctl) can have work done that takes other locks.
// post() may be called from any thread; the destructor runs what is queued, then joins.
class SerialExecutor final
{
public:
    SerialExecutor();
    ~SerialExecutor();

    SerialExecutor (const SerialExecutor&) = delete;
    SerialExecutor& operator= (const SerialExecutor&) = delete;

    void post (std::function<void()> job);

private:
    void run();

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread worker;
};

} // namespace ZentrakSim
