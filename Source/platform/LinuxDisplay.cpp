// The X display the window opens on.
#include "Platform.h"

#include <fcntl.h>
#include <unistd.h>

namespace
{
    /** Standard error sent nowhere while it lives: Xlib prints its own words on why a server
        refused the program, and the program's one line says all a musician can act on. */
    class StandardErrorMuted final
    {
    public:
        StandardErrorMuted()
        {
            if (const int nowhere = ::open ("/dev/null", O_WRONLY | O_CLOEXEC); nowhere >= 0)
            {
                kept = ::fcntl (STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
                muted = ::dup2 (nowhere, STDERR_FILENO) == STDERR_FILENO;
                ::close (nowhere);
            }
        }

        ~StandardErrorMuted()
        {
            if (! muted)
                return;

            if (kept < 0)
            {
                ::close (STDERR_FILENO);   // there was none to begin with
                return;
            }

            ::dup2 (kept, STDERR_FILENO);
            ::close (kept);
        }

    private:
        int kept = -1;
        bool muted = false;

        JUCE_DECLARE_NON_COPYABLE (StandardErrorMuted)
    };

    bool displayOpens()
    {
        const StandardErrorMuted muted;
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }
} // namespace

juce::String Platform::displayProblem()
{
    const juce::String display (::getenv ("DISPLAY"));

    // Without DISPLAY the framework would try ":0.0", which may well be someone else's desktop.
    if (display.isEmpty())
        return "ERROR: no X display to open: DISPLAY is not set; start the updater from your desktop, "
               "or set DISPLAY to your desktop's display";

    if (! displayOpens())
        return "ERROR: cannot open the X display " + display.quoted()
             + ": start the updater from your desktop as the user logged in to it, or let "
             + juce::SystemStats::getLogonName() + " use that display first (xhost +si:localuser:"
             + juce::SystemStats::getLogonName() + ")";

    return {};
}
