#pragma once

#include "FlashImage.h"
#include "SimulatedDevices.h"

#include <IoctlStatistics.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ZentrakSim
{

// What one simulated device saw over the run (all its pluggings together).
struct DeviceFigures
{
    std::string serial;
    std::string profile;
    unsigned pluggings = 0;
    bool pluggedAtEnd = false;
    std::vector<std::pair<std::string, unsigned>> requests;   // every request kind, by name, in a fixed order
    unsigned earlyPolls = 0;
    std::string state;
    std::string status;
    std::uint32_t flashCrc32 = 0;
    IoctlStatistics ioctls;

    static DeviceFigures of (const SimulatedDevices::Device& device);
};

struct ExpectationFigures
{
    std::string file;
    std::uint32_t address = 0;
    ExpectationResult result;
};

// zentrak-sim's report: a few lines for people (stderr) and the same figures as JSON (--report).
struct RunReport
{
    std::vector<std::string> command;
    std::string programEnd;           // ChildProgram::describeEnd()
    int programStatus = 0;
    int exitStatus = 0;               // zentrak-sim's own
    std::vector<DeviceFigures> devices;
    std::optional<ExpectationFigures> expectation;

    std::string summary() const;      // each line starts with "zentrak-sim: "
    std::string json() const;
};

} // namespace ZentrakSim
