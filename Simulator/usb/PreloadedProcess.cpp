#include "PreloadedProcess.h"

#include <umockdev.h>

#include <dlfcn.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ZentrakSim
{

namespace
{
    constexpr const char* preloadLibrary = "libumockdev-preload.so.0";
    constexpr const char* reexecMarker = "ZENTRAK_SIM_PRELOAD_REEXEC";

    [[noreturn]] void failWith (const char* argv0, const std::string& message)
    {
        const char* slash = std::strrchr (argv0, '/');
        std::fprintf (stderr, "%s: %s\n", slash != nullptr ? slash + 1 : argv0, message.c_str());
        std::exit (2);
    }

    std::string preloadLibraryPath()
    {
        if (const char* chosen = std::getenv ("ZENTRAK_SIM_PRELOAD_LIBRARY"))
            return chosen;

        // The preload library ships in the same package and folder as libumockdev itself.
        Dl_info info {};
        if (dladdr (reinterpret_cast<void*> (&umockdev_testbed_new), &info) == 0 || info.dli_fname == nullptr)
            return preloadLibrary;

        std::string folder (info.dli_fname);
        folder.erase (folder.find_last_of ('/') + 1);
        return folder + preloadLibrary;
    }

    void prependToPreload (const std::string& library)
    {
        const char* existing = std::getenv ("LD_PRELOAD");
        const std::string value = existing != nullptr && *existing != '\0' ? library + ":" + existing : library;
        setenv ("LD_PRELOAD", value.c_str(), 1);
    }

    void allowAsanAfterPreload()
    {
        const char* existing = std::getenv ("ASAN_OPTIONS");
        std::string value = existing != nullptr ? existing : "";
        if (value.find ("verify_asan_link_order") != std::string::npos)
            return;

        value += value.empty() ? "" : ":";
        value += "verify_asan_link_order=0";
        setenv ("ASAN_OPTIONS", value.c_str(), 1);
    }
}

bool isUmockdevPreloaded()
{
    void* handle = dlopen (preloadLibrary, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;

    dlclose (handle);
    return true;
}

void ensurePreloaded (int argc, char** argv)
{
    const char* argv0 = argc > 0 ? argv[0] : "zentrak-sim";

    if (isUmockdevPreloaded())
    {
        unsetenv (reexecMarker);
        prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        return;
    }

    const std::string library = preloadLibraryPath();
    if (std::getenv (reexecMarker) != nullptr)
        failWith (argv0, "the umockdev preload library " + library + " did not load (install the Debian package umockdev)");

    if (access (library.c_str(), R_OK) != 0)
        failWith (argv0, "cannot find the umockdev preload library " + library + " (install the Debian package umockdev)");

    prependToPreload (library);
    allowAsanAfterPreload();
    setenv (reexecMarker, "1", 1);

    execv ("/proc/self/exe", argv);
    failWith (argv0, std::string ("cannot re-execute itself under the umockdev preload: ") + std::strerror (errno));
}

} // namespace ZentrakSim

// ThreadSanitizer builds: GLib, umockdev and libudev are not instrumented and synchronise in ways the
// sanitizer cannot see, so the memory their own code touches through intercepted calls (malloc, free,
// strlen, getrandom, ...) shows up as races between umockdev's worker thread and ours. Ignoring
// accesses made from uninstrumented libraries removes exactly those; races in our code, including our
// ioctl handler that umockdev calls on its worker, are still reported. The symbol only matters to
// TSan, which looks it up at start-up; it lives here because every user of the simulation links this file.
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
