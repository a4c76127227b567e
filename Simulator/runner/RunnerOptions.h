#pragma once

#include <SimulatedZentrak.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ZentrakSim
{

// The flash at `address` must equal the file's bytes.
struct FlashExpectation
{
    std::string file;
    std::uint32_t address = 0;
};

// What zentrak-sim was asked to do (see runnerHelp() for the meaning of each option).
struct RunnerOptions
{
    bool helpRequested = false;

    Profile profile;                          // the named profile, with --fast and --serial applied
    Faults faults;
    unsigned deviceCount = 1;
    std::optional<FlashExpectation> expectation;
    std::string reportFile;
    std::string flashFile;
    std::string transcriptFile;

    std::optional<double> plugAfterSeconds;
    std::optional<double> unplugAfterSeconds;
    std::optional<double> replugAfterSeconds;
    std::optional<double> addDeviceAfterSeconds;

    std::vector<std::string> program;         // PROGRAM and its arguments
};

// Whether the arguments end in "-- PROGRAM [ARGS...]": zentrak-sim's do; the simulated bus of a test
// build for Windows takes the options alone (the program is the one it is built into).
enum class ProgramToRun { required, none };

// Parses the arguments after the runner's own name. Returns nullopt with `error` set to one line
// (without the program name) for an unknown option, a bad value, or a PROGRAM missing or not wanted.
std::optional<RunnerOptions> parseRunnerOptions (const std::vector<std::string>& arguments, std::string& error,
                                                 ProgramToRun program = ProgramToRun::required);

std::string runnerHelp();

} // namespace ZentrakSim
