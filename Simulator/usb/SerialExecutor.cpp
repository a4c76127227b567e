/*
 * Runs jobs in posting order on one worker, which the destructor stops and joins.
 */
#include "SerialExecutor.h"

namespace ZentrakSim
{

// worker is declared last, so the lock and queue exist before run() uses them.
SerialExecutor::SerialExecutor()
    : worker ([this] { run(); })
{
}

SerialExecutor::~SerialExecutor()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    wake.notify_one();
    worker.join();
}

void SerialExecutor::post (std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        jobs.push_back (std::move (job));
    }
    wake.notify_one();
}

void SerialExecutor::run()
{
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        wake.wait (guard, [this] { return stopping || ! jobs.empty(); });
        // Stopping alone does not end the loop; queued jobs run first.
        if (jobs.empty())
            return;

        auto job = std::move (jobs.front());
        jobs.pop_front();
        guard.unlock();
        job();
        guard.lock();
    }
}

} // namespace ZentrakSim
