// SIGTERM and SIGHUP on Linux, read on the framework's event loop.
#include "Platform.h"

#include "DebugLog.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    constexpr int stopSignals[] = { SIGTERM, SIGHUP };

    volatile std::sig_atomic_t signalPipeInput = -1;

    void sendToMessageThread (int signalNumber)
    {
        const int savedErrno = errno;   // the interrupted code may be about to read it
        const auto byte = (unsigned char) signalNumber;
        // A full pipe already holds a signal the message thread has yet to take: this one adds nothing.
        [[maybe_unused]] const auto written = ::write (signalPipeInput, &byte, 1);
        errno = savedErrno;
    }

    void handleSignals (void (*handler) (int))
    {
        struct sigaction action {};
        action.sa_handler = handler;
        ::sigemptyset (&action.sa_mask);
        // The update thread's requests and waits carry on where the signal interrupted them.
        action.sa_flags = SA_RESTART;

        for (const int signalNumber : stopSignals)
        {
            // One the program was started with ignored (under nohup, SIGHUP) stays ignored: whoever
            // started it chose that the program outlives it.
            struct sigaction inherited {};
            ::sigaction (signalNumber, nullptr, &inherited);

            if (inherited.sa_handler != SIG_IGN)
                ::sigaction (signalNumber, &action, nullptr);
        }
    }

    juce::String nameOf (int signalNumber)
    {
        return signalNumber == SIGTERM ? "SIGTERM" : signalNumber == SIGHUP ? "SIGHUP" : juce::String (signalNumber);
    }
} // namespace

struct Platform::StopSignals::Native
{
    explicit Native (std::function<void()> stopToCall);
    ~Native();
    void takeArrivedSignals();

    std::function<void()> stop;
    int pipeEnds[2] { -1, -1 };
};

Platform::StopSignals::StopSignals (std::function<void()> stop) : native (new Native (std::move (stop))) {}

Platform::StopSignals::~StopSignals() = default;

Platform::StopSignals::Native::Native (std::function<void()> stopToCall)
    : stop (std::move (stopToCall))
{
    if (::pipe2 (pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        DebugLog::write ("ERROR: no pipe for SIGTERM and SIGHUP: each ends the program at once");
        return;
    }

    signalPipeInput = pipeEnds[1];
    juce::LinuxEventLoop::registerFdCallback (pipeEnds[0], [this] (int) { takeArrivedSignals(); });
    handleSignals (&sendToMessageThread);
}

Platform::StopSignals::Native::~Native()
{
    if (pipeEnds[0] < 0)
        return;

    // Ignored, not back to their default actions: the program is stopping already, and one more
    // signal (a burst of them, a logout's) would otherwise end it before its log is closed.
    handleSignals (SIG_IGN);
    juce::LinuxEventLoop::unregisterFdCallback (pipeEnds[0]);
    signalPipeInput = -1;
    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);
}

void Platform::StopSignals::Native::takeArrivedSignals()
{
    unsigned char byte = 0;

    while (::read (pipeEnds[0], &byte, 1) == 1)
    {
        DebugLog::write ("INFO : " + nameOf (byte) + " received: stopping as when the window is closed");
        stop();
    }
}
