#include "ThreadPause.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace
{
    // The pauses made, each for its own thread.
    std::mutex pausesLock;
    std::vector<const ThreadPause*> pauses;
} // namespace

ThreadPause::ThreadPause (juce::Thread& threadToPause)
    : thread (threadToPause), signal (threadToPause)
{
    thread.addListener (this);
    const std::lock_guard<std::mutex> hold (pausesLock);
    pauses.push_back (this);
}

ThreadPause::~ThreadPause()
{
    {
        const std::lock_guard<std::mutex> hold (pausesLock);
        pauses.erase (std::find (pauses.begin(), pauses.end(), this));
    }
    thread.removeListener (this);
}

bool ThreadPause::wait (int milliseconds) const
{
    jassert (juce::Thread::getCurrentThread() == &thread);
    return signal.wait (milliseconds);
}

void ThreadPause::wake() const
{
    signal.wake();
}

void ThreadPause::exitSignalSent()
{
    wake();
}

void ThreadPause::pauseCurrentThread (int milliseconds)
{
    auto* const current = juce::Thread::getCurrentThread();

    if (current == nullptr)
    {
        juce::Thread::sleep (milliseconds);
        return;
    }

    const ThreadPause* pause = nullptr;
    {
        // The lock is let go before the wait, so other pauses can come and go meanwhile, but the
        // one found must outlive this call.
        const std::lock_guard<std::mutex> hold (pausesLock);
        const auto at = std::find_if (pauses.begin(), pauses.end(), [current] (auto* p) { return &p->thread == current; });
        if (at != pauses.end())
            pause = *at;
    }

    if (pause != nullptr)
        pause->wait (milliseconds);
    else
        current->wait (milliseconds);
}
