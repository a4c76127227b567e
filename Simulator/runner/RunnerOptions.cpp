/*
 * Turns the runner's arguments into a RunnerOptions, or into nullopt with a one-line reason in
 * `error`. ArgumentReader splits the arguments into options and values, and the parsing loop stops
 * at the first one it cannot accept. What depends on several options, such as the profile with its
 * speed and serial, is settled after the loop, so their order does not matter. The help text
 * repeats defaults and limits that the parser sets, so the two must be changed together.
 */
#include "RunnerOptions.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace ZentrakSim
{

namespace
{
    bool parseSeconds (const std::string& text, double& seconds)
    {
        char* end = nullptr;
        seconds = std::strtod (text.c_str(), &end);
        // Requiring `end` at the terminator refuses trailing text: "1.5" passes, "1.5s" stops at
        // the 's'. strtod also accepts "inf" and "nan" and turns "1e999" into infinity, which is
        // why isfinite is needed.
        return ! text.empty() && *end == '\0' && std::isfinite (seconds) && seconds >= 0.0;
    }

    bool parseAddress (const std::string& text, std::uint32_t& address)
    {
        char* end = nullptr;
        // Base 0 lets the prefix choose the radix: "0x10" is 16, "16" is 16 and "010" is octal 8.
        // The value stays 64 bits wide until the range check, so "0x100000000" is refused instead
        // of wrapping to 0. The minus test is there because strtoull accepts a sign and negates.
        // `address` is written even on failure, so callers must look at the result first.
        const auto value = std::strtoull (text.c_str(), &end, 0);
        address = std::uint32_t (value);
        return ! text.empty() && text[0] != '-' && *end == '\0' && value <= 0xffffffffull;
    }

    std::string knownProfiles()
    {
        std::string names;
        for (const auto& name : profileNames())
            names += (names.empty() ? "" : ", ") + name;
        return names;
    }

    // Walks the arguments; each option may be written "--name VALUE" or "--name=VALUE".
    class ArgumentReader final
    {
    public:
        // Keeps a reference, so the argument vector must outlive the reader.
        explicit ArgumentReader (const std::vector<std::string>& args) : arguments (args) {}

        bool atEnd() const { return position >= arguments.size(); }

        // Call only when atEnd() is false; the index is not checked here. Returns the option name
        // alone and keeps an inline value for value() to collect.
        std::string next()
        {
            std::string argument = arguments[position++];
            // Drops an inline value that the previous option never collected, so it cannot pass to
            // this one.
            pendingValue.reset();
            // Splits at the first '=', and only behind a leading "--": "--report=a=b.json" gives
            // "--report" with the value "a=b.json", while a plain "a=b" stays whole.
            if (const auto equals = argument.find ('='); argument.rfind ("--", 0) == 0 && equals != std::string::npos)
            {
                pendingValue = argument.substr (equals + 1);
                argument.erase (equals);
            }
            return argument;
        }

        // Prefers the inline value, otherwise consumes the following argument. Because
        // pendingValue is an optional, "--serial=" yields an empty value instead of swallowing the
        // next argument. `error` is set only when the arguments have run out.
        bool value (const std::string& option, std::string& result, std::string& error)
        {
            if (pendingValue)
            {
                result = *pendingValue;
                pendingValue.reset();
                return true;
            }
            if (atEnd())
            {
                error = option + " needs a value";
                return false;
            }
            result = arguments[position++];
            return true;
        }

        bool hasInlineValue() const { return pendingValue.has_value(); }

        // Copies what has not been consumed yet; empty when "--" was the last argument.
        std::vector<std::string> rest() const { return { arguments.begin() + long (position), arguments.end() }; }

    private:
        const std::vector<std::string>& arguments;
        std::size_t position = 0;
        std::optional<std::string> pendingValue;
    };
}

std::optional<RunnerOptions> parseRunnerOptions (const std::vector<std::string>& arguments, std::string& error,
                                                 ProgramToRun program)
{
    RunnerOptions options;
    std::string profileName = "zentrak";
    // Optional, so that an explicitly empty serial differs from none given, which leaves the
    // profile's own.
    std::optional<std::string> serial;
    bool fast = false;
    bool sawProgramSeparator = false;

    ArgumentReader reader (arguments);
    std::string value;

    // Shared by the timing options. `target` is assigned only on success, so an option that was
    // not given stays nullopt and can be told apart from a given 0.
    const auto seconds = [&] (const std::string& option, std::optional<double>& target)
    {
        if (! reader.value (option, value, error))
            return false;
        double parsed = 0.0;
        if (! parseSeconds (value, parsed))
        {
            error = option + " needs a number of seconds (0 or more), not '" + value + "'";
            return false;
        }
        target = parsed;
        return true;
    };

    while (! reader.atEnd())
    {
        const std::string option = reader.next();
        bool ok = true;

        if (option == "--")
        {
            sawProgramSeparator = true;
            // Everything behind the separator belongs to the program, even words that look like
            // runner options: in "-- prog --fast" the "--fast" is the program's.
            options.program = reader.rest();
            break;
        }
        else if (option == "--help" || option == "-h")
        {
            options.helpRequested = true;
            // Returns before the profile and program checks, so help works without a PROGRAM. A
            // bad option standing earlier on the line is still reported first.
            return options;
        }
        else if (option == "--fast")
        {
            fast = true;
            if (reader.hasInlineValue())
            {
                error = "--fast takes no value";
                ok = false;
            }
        }
        else if (option == "--profile")
            ok = reader.value (option, profileName, error);
        else if (option == "--serial")
        {
            ok = reader.value (option, value, error);
            serial = value;
        }
        else if (option == "--fault")
        {
            // Parsed only if a value was read. Each occurrence works on the same options.faults,
            // which makes the option repeatable.
            ok = reader.value (option, value, error) && parseFault (value, options.faults, error);
        }
        else if (option == "--expect")
        {
            ok = reader.value (option, value, error);
            const auto at = value.rfind ('@');
            FlashExpectation expectation;
            if (ok && (at == std::string::npos || at == 0 || ! parseAddress (value.substr (at + 1), expectation.address)))
            {
                error = "--expect needs FILE@ADDRESS (e.g. image.bin@0x08000000), not '" + value + "'";
                ok = false;
            }
            if (ok)
            {
                expectation.file = value.substr (0, at);
                options.expectation = expectation;
            }
        }
        else if (option == "--report")
            ok = reader.value (option, options.reportFile, error);
        else if (option == "--flash")
            ok = reader.value (option, options.flashFile, error);
        else if (option == "--log-transcript")
            ok = reader.value (option, options.transcriptFile, error);
        else if (option == "--devices")
        {
            ok = reader.value (option, value, error);
            char* end = nullptr;
            const long count = std::strtol (value.c_str(), &end, 10);
            // Testing `ok` first keeps the reader's "needs a value" message from being
            // overwritten. Numbers too large for a long are clamped by strtol to its limits, so
            // they fail the range test too. The count assigned below after a failure is never
            // seen, as the loop then returns nullopt.
            if (ok && (value.empty() || *end != '\0' || count < 1 || count > 32))
            {
                error = "--devices needs a number from 1 to 32, not '" + value + "'";
                ok = false;
            }
            options.deviceCount = unsigned (count);
        }
        else if (option == "--plug-after")
            ok = seconds (option, options.plugAfterSeconds);
        else if (option == "--unplug-after")
            ok = seconds (option, options.unplugAfterSeconds);
        else if (option == "--replug-after")
            ok = seconds (option, options.replugAfterSeconds);
        else if (option == "--add-device-after")
            ok = seconds (option, options.addDeviceAfterSeconds);
        else
        {
            // A program name written without the "--" separator also ends here.
            error = "unknown option '" + option + "' (see --help)";
            ok = false;
        }

        if (! ok)
            return std::nullopt;
    }

    auto profile = makeProfile (profileName);
    if (! profile)
    {
        error = "unknown profile '" + profileName + "' (known: " + knownProfiles() + ")";
        return std::nullopt;
    }
    // The separator alone is enough to be refused here, even with nothing behind it. The required
    // case below needs both the separator and at least one word after it.
    if (program == ProgramToRun::none && sawProgramSeparator)
    {
        error = "takes no PROGRAM: it runs inside the program";
        return std::nullopt;
    }
    if (program == ProgramToRun::required && (! sawProgramSeparator || options.program.empty()))
    {
        error = "no PROGRAM to run: zentrak-sim [options] -- PROGRAM [ARGS...] (see --help)";
        return std::nullopt;
    }

    // Copy the profile first: the assignment replaces the whole struct and would wipe out `fast`
    // and `serial` if they were set earlier.
    options.profile = *profile;
    options.profile.fast = fast;
    if (serial)
        options.profile.serial = *serial;
    return options;
}

std::string runnerHelp()
{
    std::ostringstream help;
    // The profile names and the fault list are generated, so they follow what the profile and
    // fault code offers. The rest is fixed text: the default profile and the 1 to 32 range must be
    // kept equal to those in parseRunnerOptions().
    help << "Usage: zentrak-sim [options] -- PROGRAM [ARGS...]\n"
            "\n"
            "Runs PROGRAM with simulated Zentrak devices (STM32 ROM DFU bootloaders) attached below the real\n"
            "libusb through umockdev, then reports what the devices saw. PROGRAM inherits the environment,\n"
            "including LD_PRELOAD=libumockdev-preload.so.0 and UMOCKDEV_DIR.\n"
            "\n"
            "Devices:\n"
            "  --profile NAME          device profile: " << knownProfiles() << " (default zentrak)\n"
            "  --fast                  every delay and bwPollTimeout 0 (default: the profile's realistic timing)\n"
            "  --serial SERIAL         serial number of device 1 (default: the profile's); further devices\n"
            "                          get the following numbers\n"
            "  --devices N             N identical devices (1 to 32) on ports 1-1, 1-2, ... (default 1)\n"
            "  --fault FAULT           inject a device fault (repeatable); FAULT as below\n"
            "  --flash FILE            load the internal flash of device 1 from FILE if it exists, and save it\n"
            "                          there when PROGRAM has exited (a second run continues where one left off)\n"
            "\n"
            "Timing (SECONDS may be fractional, counted from PROGRAM's start):\n"
            "  --plug-after SECONDS    plug the devices in only then (default: before PROGRAM starts)\n"
            "  --unplug-after SECONDS  unplug device 1 then\n"
            "  --replug-after SECONDS  whenever a device was unplugged (by time, by a fault, or because it left\n"
            "                          the bus after manifestation), plug it in again that long afterwards as a\n"
            "                          new device: new device number, flash kept, state as after power-on\n"
            "  --add-device-after SECONDS\n"
            "                          plug in one more identical device then\n"
            "\n"
            "Checks and reports:\n"
            "  --expect FILE@ADDRESS   device 1's flash at ADDRESS must equal FILE, and every flash page holding\n"
            "                          no byte of it must still hold what it held when PROGRAM started\n"
            "  --report FILE           write the report as JSON to FILE (the short form always goes to stderr)\n"
            "  --log-transcript FILE   write every request each device received, one per line\n"
            "  -h, --help              show this help\n"
            "\n"
            "The report gives per device: requests by kind, early polls (GETSTATUS sent before the previous\n"
            "bwPollTimeout passed), final DFU state and status, CRC-32 of the internal flash, and any usbdevfs\n"
            "ioctl the simulation does not implement.\n"
            "\n"
            "Environment: ZENTRAK_SIM_PRELOAD_LIBRARY names the umockdev preload library to use (default:\n"
            "libumockdev-preload.so.0 next to libumockdev.so.0); zentrak-sim restarts itself with it in LD_PRELOAD.\n"
            "\n"
            "Exit status: PROGRAM's own; 128+N when PROGRAM was killed by signal N; 3 when PROGRAM succeeded\n"
            "but an --expect check failed; 2 for a bad option or a missing umockdev preload library; 127 when\n"
            "PROGRAM cannot be started. SIGINT, SIGTERM and SIGHUP are passed on to PROGRAM.\n"
            "\n"
            "Faults (--fault FAULT):\n"
         << faultHelp();
    return help.str();
}

} // namespace ZentrakSim
