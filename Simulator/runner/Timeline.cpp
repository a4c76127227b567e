/*
 * Runs delayed jobs one at a time on a single worker thread, earliest due time first. after()
 * queues a job and wakes the worker, which sleeps until the first one is due; stop() discards what
 * is pending and ends the thread.
 */
#include "Timeline.h"

namespace ZentrakSim
{

Timeline::Timeline()
    : worker ([this] { run(); })
{
}

Timeline::~Timeline()
{
    stop();
}

void Timeline::after (double seconds, std::function<void()> job)
{
    const auto when = Clock::now() + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds));
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (stopped)
            return;
        jobs.emplace (when, std::move (job));
    }
    changed.notify_one();
}

void Timeline::stop()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopped = true;
        jobs.clear();
    }
    changed.notify_one();
    // A job may call stop() itself, and a thread cannot join itself.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
        worker.join();
}

void Timeline::run()
{
    std::unique_lock<std::mutex> guard (lock);
    while (! stopped)
    {
        if (jobs.empty())
        {
            changed.wait (guard);
            continue;
        }

        // Copied, because the wait releases the lock and the entry may be gone by then. Each
        // wake-up starts the loop over, which covers earlier jobs, stop() and spurious wake-ups.
        const auto when = jobs.begin()->first;
        if (Clock::now() < when)
        {
            changed.wait_until (guard, when);
            continue;
        }

        auto job = std::move (jobs.begin()->second);
        jobs.erase (jobs.begin());
        // Unlocked so that the job can call after() or stop() without deadlock.
        guard.unlock();
        job();
        guard.lock();
    }
}

} // namespace ZentrakSim
