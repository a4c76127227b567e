/*
 * Keeps jobs sorted by due time and runs them on one worker. post() and after() queue through
 * at(), which wakes run(); stop() sets a flag that run() obeys once the queue is empty.
 */
#include "JobThread.h"

namespace ZentrakSim
{

JobThread::JobThread (OnStop whatStopDoes)
    : onStop (whatStopDoes),
      worker ([this] { run(); })
{
}

JobThread::~JobThread()
{
    stop();
}

void JobThread::post (std::function<void()> job)
{
    at (Clock::now(), std::move (job));
}

void JobThread::after (double seconds, std::function<void()> job)
{
    at (Clock::now() + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds)), std::move (job));
}

void JobThread::at (Clock::time_point when, std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (stopped && onStop == OnStop::drop)
            return;
        jobs.emplace (when, std::move (job));
    }
    changed.notify_one();
}

void JobThread::stop()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopped = true;
        if (onStop == OnStop::drop)
            jobs.clear();
    }
    changed.notify_one();
    // A job that calls stop() is on the worker itself, which cannot join itself; run() returns
    // later.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
        worker.join();
}

void JobThread::run()
{
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        if (jobs.empty())
        {
            if (stopped)
                return;
            changed.wait (guard);
            continue;
        }

        const auto when = jobs.begin()->first;
        if (Clock::now() < when)
        {
            // A new earlier job or stop() can end this wait, so the loop looks at the queue
            // afresh.
            changed.wait_until (guard, when);
            continue;
        }

        auto job = std::move (jobs.begin()->second);
        jobs.erase (jobs.begin());
        // Unlocked so that the job may itself post or stop.
        guard.unlock();
        job();
        guard.lock();
    }
}

} // namespace ZentrakSim
