// zentrak-sim-bench: what the simulated Zentrak costs. Not a test: it asserts nothing, it measures.
//   1. One DFU_GETSTATUS round trip through the real libusb to a device on the in-process bus.
//   2. A dfu-util flash of a 71868-byte image per profile, run under zentrak-sim (wall time of the whole
//      run: runner start-up, testbed, dfu-util, report), with --fast, and once at realistic timing.
// Usage: zentrak-sim-bench [ROUND_TRIPS] (default 2000).

#include <PreloadedProcess.h>
#include <SimulatedUsbBus.h>

#include <libusb-1.0/libusb.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. timeRun() passes it on, so the runs get the
// bench's own environment.
extern char** environ;

namespace
{

using namespace ZentrakSim;
using Clock = std::chrono::steady_clock;

// Takes a copy, so the caller's order is kept. Needs at least one value; for an even number it
// gives the upper of the two middle ones, such as the third of four.
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

void measureGetStatusRoundTrip (int roundTrips)
{
    SimulatedUsbBus bus;
    auto profile = *makeProfile ("zentrak");
    profile.fast = true;
    auto& device = bus.plug (std::make_shared<SimulatedZentrak> (profile));

    libusb_context* context = nullptr;
    libusb_init (&context);
    libusb_device_handle* handle = nullptr;
    // The device may not be visible at once, so this tries for about ten seconds: 1000 times, 10
    // ms apart.
    for (int attempt = 0; attempt < 1000 && handle == nullptr; ++attempt)
    {
        handle = libusb_open_device_with_vid_pid (context, 0x0483, 0xdf11);
        if (handle == nullptr)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    if (handle == nullptr || libusb_claim_interface (handle, 0) != 0)
    {
        std::printf ("GETSTATUS round trip: the simulated device could not be opened\n");
        std::exit (1);
    }

    std::vector<double> microseconds;
    // Read after the device was opened and claimed, so those ioctls stay out of the average.
    const auto ioctlsBefore = device.ioctlStatistics().total;
    // 100 transfers run ahead of the measured ones. They are left out of the times but are part of
    // the ioctl count, which is therefore divided by roundTrips + 100.
    for (int i = 0; i < roundTrips + 100; ++i)
    {
        std::uint8_t reply[6];
        const auto start = Clock::now();
        libusb_control_transfer (handle, 0xA1, 3 /* DFU_GETSTATUS */, 0, 0, reply, sizeof (reply), 5000);
        if (i >= 100)   // the first ones warm caches up
            microseconds.push_back (std::chrono::duration<double, std::micro> (Clock::now() - start).count());
    }
    const double ioctlsPerTransfer = double (device.ioctlStatistics().total - ioctlsBefore) / (roundTrips + 100);

    libusb_close (handle);
    libusb_exit (context);

    double total = 0;
    for (auto value : microseconds)
        total += value;
    std::printf ("GETSTATUS round trip (in-process, libusb_control_transfer, %d runs):\n", roundTrips);
    std::printf ("  mean %.1f us, median %.1f us, fastest %.1f us, %.1f ioctls per transfer\n\n",
                 total / double (microseconds.size()), median (microseconds),
                 *std::min_element (microseconds.begin(), microseconds.end()), ioctlsPerTransfer);
}

// Writes the same pseudo-random bytes on each run, from a fixed xorshift seed, into a new folder.
// The seed must not be 0, or every byte would be 0. The caller removes the file and the folder.
std::string writeTestImage()
{
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the Xs.
    char folder[] = "/tmp/zentrak-sim-bench.XXXXXX";
    const std::string path = std::string (mkdtemp (folder)) + "/image.bin";
    std::ofstream image (path, std::ios::binary);
    std::uint32_t state = 0x2545F491;
    for (int i = 0; i < 71868; ++i)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        image.put (char (state & 0xff));
    }
    return path;
}

// Wall time of one run, or a negative number when the run failed.
double timeRun (const std::vector<std::string>& command)
{
    // The pointers borrow from the strings in `command`, which outlive the child's start;
    // posix_spawn wants them non-const and ended by a null.
    std::vector<char*> argv;
    for (const auto& argument : command)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);

    posix_spawn_file_actions_t quiet;
    // Sends the child's stdout and stderr to /dev/null, so its output does not land in the table.
    posix_spawn_file_actions_init (&quiet);
    posix_spawn_file_actions_addopen (&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&quiet, 2, "/dev/null", O_WRONLY, 0);

    const auto start = Clock::now();
    pid_t pid = -1;
    // Stays 1 if the spawn fails, which WIFEXITED does not take for a normal exit, so that too
    // comes back as -1.
    int status = 1;
    // posix_spawn does not search PATH, so the first argument has to be the path of the program.
    if (posix_spawn (&pid, argv[0], &quiet, nullptr, argv.data(), environ) == 0)
        waitpid (pid, &status, 0);
    posix_spawn_file_actions_destroy (&quiet);

    const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? seconds : -1.0;
}

void measureDfuUtilFlashes (int repeats)
{
    const std::string image = writeTestImage();
    std::printf ("dfu-util -a 0 -s 0x08000000 -D <71868 bytes> under zentrak-sim --expect (wall time, median of %d):\n", repeats);
    std::printf ("  %-8s %-10s %10s\n", "profile", "timing", "seconds");

    // Times one profile and prints its row. The runner's own options, --fast among them, have to
    // go in before the "--"; what follows is the command it runs.
    const auto measure = [&] (const std::string& profile, bool fast)
    {
        std::vector<std::string> command { ZENTRAK_SIM_RUNNER, "--profile", profile, "--expect", image + "@0x08000000" };
        if (fast)
            command.push_back ("--fast");
        command.insert (command.end(), { "--", "dfu-util", "-a", "0", "-s", "0x08000000", "-D", image });

        std::vector<double> seconds;
        for (int i = 0; i < repeats; ++i)
            seconds.push_back (timeRun (command));
        // One failed run marks the whole row as FAILED, since its -1 would otherwise be sorted
        // into the median as a time.
        const bool failed = std::any_of (seconds.begin(), seconds.end(), [] (double s) { return s < 0; });
        if (failed)
            std::printf ("  %-8s %-10s %10s\n", profile.c_str(), fast ? "fast" : "realistic", "FAILED");
        else
            std::printf ("  %-8s %-10s %10.3f\n", profile.c_str(), fast ? "fast" : "realistic", median (seconds));
    };

    // Every profile is timed with --fast, but realistic timing is measured for zentrak alone.
    for (const auto& profile : profileNames())
        measure (profile, true);
    measure ("zentrak", false);

    // The file goes first, because rmdir refuses a folder that is not empty. The folder is the
    // path up to its last slash.
    unlink (image.c_str());
    rmdir (image.substr (0, image.rfind ('/')).c_str());
}

} // namespace

int main (int argc, char** argv)
{
    // Has to come before the bus is set up and libusb is first called.
    ensurePreloaded (argc, argv);
    // atoi gives 0 for text that is not a number, and the lower bound turns that, or a negative
    // count, into 1, so the median has a value to work on.
    const int roundTrips = argc > 1 ? std::max (1, std::atoi (argv[1])) : 2000;

    measureGetStatusRoundTrip (roundTrips);
    measureDfuUtilFlashes (3);
    return 0;
}
