// The X display lost mid-run, on X11.
#include "Platform.h"

#include "DebugLog.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace
{
    std::function<void()>* lossStop = nullptr;

    /** Xlib's handler for a connection that broke, on any of the program's connections. The
        framework's own only stops its event loop and returns, and Xlib then exits at once; so this
        one takes its place and returns never. */
    int stopForLostDisplay (::Display*)
    {
        DebugLog::write ("INFO : the X display was lost: stopping as when the window is closed");

        if (lossStop != nullptr)
            (*lossStop)();

        // Not exit(): static objects' destructors would run with the framework still holding the
        // dead display, and its threads still running. Standard error and the log file are written
        // unbuffered, so nothing said is lost.
        std::_Exit (1);
    }
} // namespace

struct Platform::DisplayLoss::Native
{
    explicit Native (std::function<void()> stopToCall)
        : stop (std::move (stopToCall)), frameworks (XSetIOErrorHandler (&stopForLostDisplay))
    {
        lossStop = &stop;
    }

    ~Native()
    {
        XSetIOErrorHandler (frameworks);
        lossStop = nullptr;
    }

    std::function<void()> stop;
    const XIOErrorHandler frameworks;
};

Platform::DisplayLoss::DisplayLoss (std::function<void()> stop) : native (new Native (std::move (stop))) {}

Platform::DisplayLoss::~DisplayLoss() = default;
