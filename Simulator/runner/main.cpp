// zentrak-sim [options] -- PROGRAM [ARGS...]: runs PROGRAM with simulated Zentrak devices below the real
// libusb and reports what the devices saw (see RunnerOptions.cpp for the options).

#include "ChildProgram.h"
#include "FlashImage.h"
#include "RunReport.h"
#include "RunnerOptions.h"
#include "SimulatedDevices.h"
#include "JobThread.h"

#include <PreloadedProcess.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace
{

using namespace ZentrakSim;

// Returned only if the program itself ended with status 0 but the flash check was not met.
constexpr int expectationFailed = 3;
// Also the status for an exception that leaves run(), for example a flash file of the wrong size.
constexpr int usageError = 2;
// The status shells use for a command that was not found.
constexpr int cannotStartProgram = 127;

// Any stat() failure counts as missing, and a folder counts as existing.
bool fileExists (const std::string& path)
{
    struct stat info {};
    return stat (path.c_str(), &info) == 0;
}

// A file that does not exist yet is no error: the device keeps the flash it has, and run() creates
// the file at the end.
void restoreFlash (SimulatedZentrak& device, const std::string& file)
{
    if (file.empty() || ! fileExists (file))
        return;

    if (! writeInternalFlash (device, readFile (file)))
        throw std::runtime_error (file + " does not hold exactly the internal flash of profile " + device.profile().name
                                  + " (" + std::to_string (readInternalFlash (device).size()) + " bytes)");
}

// Numbers are one-based here, so index 0 is printed as device 1.
void writeTranscripts (const std::string& file, const std::vector<SimulatedDevices::Device>& devices)
{
    std::ofstream out (file, std::ios::trunc);
    for (std::size_t index = 0; index < devices.size(); ++index)
        out << "# device " << index + 1 << " (serial " << devices[index].model->profile().serial << ")\n"
            << devices[index].model->transcriptText();
    // A failed open leaves the stream failed as well, so this one check covers the open and the
    // writes.
    if (! out)
        throw std::runtime_error ("cannot write " + file);
}

int run (const RunnerOptions& options)
{
    ChildProgram::blockSignals();
    // Started in a terminal's background with `stty tostop`, the runner's lines go out instead of
    // stopping it (and with it the simulated devices) at the first one.
    std::signal (SIGTTOU, SIG_IGN);

    std::vector<std::uint8_t> expectedImage;
    // Read before the program starts, so nothing the program does to this file can change what it
    // is compared with.
    if (options.expectation)
        expectedImage = readFile (options.expectation->file);

    // With drop, moments still pending when the program ends never happen. Declared before
    // devices, which is given it, so it is destroyed after them.
    JobThread timeline (JobThread::OnStop::drop);
    SimulatedDevices devices (options.profile, options.faults, timeline, options.replugAfterSeconds);
    for (unsigned i = 0; i < options.deviceCount; ++i)
        devices.add();

    // front() needs at least one device, so deviceCount must not be 0. Flash file and expectation
    // concern this first device only.
    SimulatedZentrak& first = *devices.devices().front().model;
    restoreFlash (first, options.flashFile);
    // Taken after the restore, so checkFlash() gets the contents the program started from.
    const auto initialFlash = readInternalFlash (first);

    // Without a delay the devices are plugged before the program starts.
    if (! options.plugAfterSeconds)
        devices.plugAll();

    std::unique_ptr<ChildProgram> program;
    try
    {
        program = std::make_unique<ChildProgram> (options.program);
    }
    catch (const std::runtime_error& error)
    {
        std::cerr << "zentrak-sim: " << error.what() << "\n";
        return cannotStartProgram;
    }

    // The delays count from here, after the program was created, and the jobs run on the
    // timeline's thread while this one waits below.
    if (options.plugAfterSeconds)
        timeline.after (*options.plugAfterSeconds, [&devices] { devices.plugAll(); });
    if (options.unplugAfterSeconds)
        timeline.after (*options.unplugAfterSeconds, [&devices] { devices.unplug (0); });
    if (options.addDeviceAfterSeconds)
        timeline.after (*options.addDeviceAfterSeconds, [&devices] { devices.plug (devices.add()); });

    RunReport report;
    report.command = options.program;
    report.programStatus = program->wait();
    report.programEnd = program->describeEnd();
    // The jobs use devices by reference. stop() joins the worker, so no timed job changes the
    // devices while the figures are gathered.
    timeline.stop();

    const auto all = devices.devices();
    for (const auto& device : all)
        report.devices.push_back (DeviceFigures::of (device));

    if (options.expectation)
        report.expectation = ExpectationFigures { options.expectation->file, options.expectation->address,
                                                  checkFlash (first, initialFlash, expectedImage, options.expectation->address) };

    // The program's own failure wins: status 1 with an unmet expectation gives 1, status 0 with an
    // unmet one gives 3.
    report.exitStatus = report.programStatus != 0 ? report.programStatus
                      : report.expectation && ! report.expectation->result.met() ? expectationFailed
                      : 0;

    // Printed before any file is written, so a failing write does not lose it.
    std::cerr << report.summary();
    // Saved even after a failed run; the next run with the same file continues from these
    // contents.
    if (! options.flashFile.empty())
        writeFile (options.flashFile, readInternalFlash (first));
    if (! options.transcriptFile.empty())
        writeTranscripts (options.transcriptFile, all);
    if (! options.reportFile.empty())
    {
        std::ofstream out (options.reportFile, std::ios::trunc);
        out << report.json();
        if (! out)
            throw std::runtime_error ("cannot write " + options.reportFile);
    }
    return report.exitStatus;
}

} // namespace

int main (int argc, char** argv)
{
    std::string error;
    const auto options = parseRunnerOptions ({ argv + 1, argv + argc }, error);
    if (! options)
    {
        std::cerr << "zentrak-sim: " << error << "\n";
        return usageError;
    }
    if (options->helpRequested)
    {
        std::cout << runnerHelp();
        return 0;
    }

    // This may re-execute the program, and main() then starts over. Coming after the parsing, it
    // is not reached for bad options or a help request.
    ensurePreloaded (argc, argv);
    try
    {
        return run (*options);
    }
    catch (const std::exception& failure)
    {
        std::cerr << "zentrak-sim: " << failure.what() << "\n";
        return usageError;
    }
}
