/*
 * Runs a simulated USB bus inside the process, behind C functions that share one global object,
 * which a successful start creates and the stop takes away. A session id stands for one stay of a
 * device on the bus, so a request finds its device by id and fails once that stay is over. Timed
 * plugging and unplugging has no thread of its own: due events run at the head of a listing or a
 * request, under the lock that guards the state. The stop writes out the flash and the report.
 */
#include "SimulatedBus.h"

#include <DeviceSerial.h>
#include <FlashImage.h>
#include <HexText.h>
#include <RunnerOptions.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace ZentrakSim
{

namespace
{
    // The bus of one process: the devices zentrak-sim would simulate for the same words, each of which
    // may be plugged in several times, and the timeline of what happens to them.
    class SimulatedBus final
    {
    public:
        // Works without the lock, since no other thread can reach the bus until it is built. An
        // exception from here makes the start fail.
        explicit SimulatedBus (const RunnerOptions& runnerOptions)
            : options (runnerOptions), started (std::chrono::steady_clock::now())
        {
            if (options.expectation)
                expectedImage = readFile (options.expectation->file);
            for (unsigned i = 0; i < options.deviceCount; ++i)
                addDevice();
            restoreFlash();
            // Taken after the restore, so that the comparison at the end starts from the restored
            // flash and not from that of a new device.
            initialFlash = readInternalFlash (*devices.front());

            // Skips a device that has had its plug: with one added after 1 second and the rest
            // plugged after 3, the added one is on the bus by then, and a second plug would give
            // it two sessions at once.
            const auto plugAll = [this] { for (std::size_t i = 0; i < devices.size(); ++i) if (! everPlugged (i)) plug (i); };
            if (options.plugAfterSeconds)
                at (*options.plugAfterSeconds, plugAll);
            else
                plugAll();
            // The session is looked up when the event runs: the first device may be off the bus by
            // then, or back under a later id.
            if (options.unplugAfterSeconds)
                at (*options.unplugAfterSeconds, [this] { if (auto* p = current (0)) leave (*p); });
            if (options.addDeviceAfterSeconds)
                at (*options.addDeviceAfterSeconds, [this] { plug (addDevice()); });
        }

        std::vector<unsigned long> plugged()
        {
            const std::lock_guard<std::mutex> hold (lock);
            runDueEvents();
            std::vector<unsigned long> ids;
            for (const auto& plugging : pluggings)
                if (plugging.onBus)
                    ids.push_back (plugging.sessionId);
            return ids;
        }

        // Calls `use` with the device of a session still on the bus; ENODEV otherwise.
        int withDevice (unsigned long sessionId, const std::function<int (SimulatedZentrak&)>& use)
        {
            const std::lock_guard<std::mutex> hold (lock);
            // Events come before the lookup: they may end this very session, and they may append
            // to `pluggings`, which would leave the pointer from find() dangling. The lock stays
            // held during `use`, which therefore must not call back into the bus.
            runDueEvents();
            auto* plugging = find (sessionId);
            return plugging != nullptr ? use (*devices[plugging->device]) : ENODEV;
        }

        zentrak_bus_outcome control (unsigned long sessionId, std::uint8_t* setupAndData, std::size_t& length,
                                     std::uint32_t& heldMs)
        {
            const std::lock_guard<std::mutex> hold (lock);
            runDueEvents();
            length = 0;
            heldMs = 0;
            auto* plugging = find (sessionId);
            if (plugging == nullptr)
                return ZENTRAK_BUS_GONE;

            const auto setup = SetupPacket::fromBytes (setupAndData);
            // The top bit gives the direction: 0xA1 & 0x80 is not zero, an IN request, while 0x21
            // gives 0. An IN request brings no data along, so the device is told of 0 bytes.
            const bool in = (setup.bmRequestType & 0x80) != 0;
            auto* data = setupAndData + 8;
            const auto reply = devices[plugging->device]->handleControl (setup, data, in ? 0 : setup.wLength);
            switch (reply.outcome)
            {
                case ControlOutcome::Ack:
                    if (in)
                        std::memcpy (data, reply.data.data(), reply.data.size());
                    // An IN reply may be shorter than asked for: 6 bytes for a wLength of 64 give
                    // a length of 6. An acknowledged OUT counts as moved in full.
                    length = in ? reply.data.size() : setup.wLength;
                    heldMs = reply.heldMs;
                    // The answer still counts; it is the next request with this id that finds the
                    // device gone.
                    if (reply.leaveBusAfter)
                        leave (*plugging);
                    return ZENTRAK_BUS_ACK;
                case ControlOutcome::Stall:
                    return ZENTRAK_BUS_STALL;
                case ControlOutcome::NoAnswer:
                    return ZENTRAK_BUS_NO_ANSWER;
                case ControlOutcome::Unplug:
                    break;
            }
            // Unplug ends up here: the device vanished during the request, so its session ends
            // without an answer.
            leave (*plugging);
            return ZENTRAK_BUS_GONE;
        }

        // Leaves the timeline alone, so events that came due since the last call are not run. The
        // flash goes first, and a report that cannot be written does not lose it.
        void finish()
        {
            const std::lock_guard<std::mutex> hold (lock);
            const SimulatedZentrak& first = *devices.front();
            if (! options.flashFile.empty())
                writeFile (options.flashFile, readInternalFlash (first));
            if (options.reportFile.empty())
                return;
            std::ofstream out (options.reportFile, std::ios::trunc);
            out << report();
            if (! out)
                throw std::runtime_error ("cannot write " + options.reportFile);
        }

    private:
        // One stay of a device on the bus, with `device` as an index into `devices`. Entries
        // remain after the device leaves, which is how everPlugged() tells a return from a first
        // plug.
        struct Plugging
        {
            std::size_t device = 0;
            unsigned long sessionId = 0;
            bool onBus = true;
        };

        struct Event
        {
            double seconds = 0.0;
            std::function<void()> action;
        };

        double now() const
        {
            return std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        }

        // Only queues the action, even for a time of 0; it runs in the next runDueEvents(). Times
        // count from `started`.
        void at (double seconds, std::function<void()> action)
        {
            timeline.push_back ({ seconds, std::move (action) });
        }

        // Runs every event whose time has come, in time order (an event may add a later one).
        void runDueEvents()
        {
            for (;;)
            {
                // Searched afresh each round, as an action may have added events. With events at 2
                // and 1 seconds and a call at 3, the one at 1 runs first. Equal times keep the
                // order they were added in, because the comparison is strict.
                auto next = timeline.end();
                for (auto event = timeline.begin(); event != timeline.end(); ++event)
                    if (event->seconds <= now() && (next == timeline.end() || event->seconds < next->seconds))
                        next = event;
                if (next == timeline.end())
                    return;
                // Out of the timeline before it runs: an action that adds an event can make the
                // vector grow, which would invalidate `next` and move the function while it
                // executes.
                const auto action = std::move (next->action);
                timeline.erase (next);
                action();
            }
        }

        std::size_t addDevice()
        {
            auto profile = options.profile;
            // The number passed is the count before this device joins, so the first device gets 0.
            profile.serial = serialForDevice (options.profile.serial, unsigned (devices.size()));
            devices.push_back (std::make_unique<SimulatedZentrak> (profile, options.faults));
            return devices.size() - 1;
        }

        bool everPlugged (std::size_t device) const
        {
            for (const auto& plugging : pluggings)
                if (plugging.device == device)
                    return true;
            return false;
        }

        void plug (std::size_t device)
        {
            if (everPlugged (device))
                devices[device]->replug();
            // A fresh id for each stay keeps handles opened before an unplug from reaching the
            // device after its return.
            pluggings.push_back ({ device, nextSessionId++, true });
        }

        Plugging* current (std::size_t device)
        {
            for (auto& plugging : pluggings)
                if (plugging.device == device && plugging.onBus)
                    return &plugging;
            return nullptr;
        }

        Plugging* find (unsigned long sessionId)
        {
            // An id is dead once leave() has marked its entry or the device itself reports being
            // off the bus. The mark is not taken back, so a replug does not revive old ids. The
            // pointer holds until `pluggings` next grows.
            for (auto& plugging : pluggings)
                if (plugging.sessionId == sessionId)
                    return plugging.onBus && devices[plugging.device]->onBus() ? &plugging : nullptr;
            return nullptr;
        }

        void leave (Plugging& plugging)
        {
            plugging.onBus = false;
            // The delay counts from when the departure is carried out: an unplug due at 1 second
            // but run by a call at 5, with a replug delay of 2, brings the device back at 7.
            if (options.replugAfterSeconds)
                at (now() + *options.replugAfterSeconds, [this, device = plugging.device] { plug (device); });
        }

        void restoreFlash()
        {
            // A file that does not exist yet is no error: the device keeps the flash it has and
            // finish() creates the file, so a later run with the same name carries on from there.
            if (options.flashFile.empty() || ! std::ifstream (options.flashFile))
                return;
            if (! writeInternalFlash (*devices.front(), readFile (options.flashFile)))
                throw std::runtime_error (options.flashFile + " does not hold exactly the internal flash of profile "
                                          + options.profile.name);
        }

        // What the devices saw, as JSON: the figures the tests read from zentrak-sim's report.
        std::string report() const
        {
            // finish() already holds the lock, which is not recursive, so nothing called from here
            // may take it.
            std::ostringstream json;
            json << "{\n  \"devices\": [";
            for (std::size_t index = 0; index < devices.size(); ++index)
            {
                const auto& device = *devices[index];
                json << (index > 0 ? "," : "") << "\n    { \"serial\": \"" << device.profile().serial
                     << "\", \"requests\": " << device.requestCount()
                     << ", \"earlyPolls\": " << device.earlyPolls()
                     << ", \"flashCrc32\": \"" << hexWord (crc32 (readInternalFlash (device))) << "\" }";
            }
            json << "\n  ]";
            if (options.expectation)
            {
                const auto result = checkFlash (*devices.front(), initialFlash, expectedImage, options.expectation->address);
                json << ",\n  \"expectation\": { \"matches\": " << (result.matches ? "true" : "false")
                     << ", \"untouchedOutside\": " << (result.untouchedOutside ? "true" : "false") << " }";
            }
            json << "\n}\n";
            return json.str();
        }

        const RunnerOptions options;
        const std::chrono::steady_clock::time_point started;
        std::vector<std::uint8_t> expectedImage;
        std::vector<std::uint8_t> initialFlash;

        // Guards the members below. Private methods do not take it: they count on their caller
        // holding it, or on being called from the constructor.
        std::mutex lock;
        std::vector<std::unique_ptr<SimulatedZentrak>> devices;
        std::vector<Plugging> pluggings;
        std::vector<Event> timeline;
        unsigned long nextSessionId = 1;
    };

    std::unique_ptr<SimulatedBus> bus;

    // Splits at white space and knows no quoting, so a path with a space becomes two words. Null
    // gives an empty list.
    std::vector<std::string> words (const char* text)
    {
        std::vector<std::string> result;
        std::istringstream stream (text != nullptr ? text : "");
        for (std::string word; stream >> word;)
            result.push_back (word);
        return result;
    }

    int failWith (const std::string& why, char* error, std::size_t errorSize)
    {
        std::snprintf (error, errorSize, "%s", why.c_str());
        return -1;
    }
} // namespace

} // namespace ZentrakSim

using namespace ZentrakSim;

int zentrak_bus_start (char* error, size_t errorSize)
{
    std::string why;
    const auto options = parseRunnerOptions (words (std::getenv ("ZENTRAK_SIM")), why, ProgramToRun::none);
    if (! options)
        return failWith ("ZENTRAK_SIM: " + why, error, errorSize);
    // Exceptions end here and become an error text, since they must not travel into the C caller.
    try
    {
        bus = std::make_unique<SimulatedBus> (*options);
    }
    catch (const std::exception& failure)
    {
        return failWith (failure.what(), error, errorSize);
    }
    return 0;
}

int zentrak_bus_stop (char* error, size_t errorSize)
{
    try
    {
        bus->finish();
    }
    catch (const std::exception& failure)
    {
        return failWith (failure.what(), error, errorSize);
    }
    bus.reset();
    return 0;
}

size_t zentrak_bus_plugged (unsigned long* sessionIds, size_t capacity)
{
    const auto ids = bus->plugged();
    for (std::size_t i = 0; i < ids.size() && i < capacity; ++i)
        sessionIds[i] = ids[i];
    // Ids beyond the capacity are dropped and not counted: 70 sessions with room for 64 return 64.
    return std::min (ids.size(), capacity);
}

size_t zentrak_bus_descriptors (unsigned long sessionId, uint8_t* buffer, size_t capacity)
{
    // Stays 0 when the session is over, because the lambda is not called then; that is why the
    // ENODEV result can be ignored.
    std::size_t length = 0;
    bus->withDevice (sessionId, [&] (SimulatedZentrak& device)
    {
        const auto descriptors = device.sysfsDescriptors();
        length = std::min (descriptors.size(), capacity);
        std::memcpy (buffer, descriptors.data(), length);
        return 0;
    });
    return length;
}

int zentrak_bus_open (unsigned long sessionId)
{
    return bus->withDevice (sessionId, [] (SimulatedZentrak& device) { return device.open(); });
}

int zentrak_bus_claim (unsigned long sessionId, unsigned interfaceNumber)
{
    return bus->withDevice (sessionId, [=] (SimulatedZentrak& device) { return device.claimInterface (interfaceNumber); });
}

int zentrak_bus_release (unsigned long sessionId, unsigned interfaceNumber)
{
    return bus->withDevice (sessionId, [=] (SimulatedZentrak& device) { return device.releaseInterface (interfaceNumber); });
}

int zentrak_bus_set_alt_setting (unsigned long sessionId, unsigned interfaceNumber, unsigned altSetting)
{
    return bus->withDevice (sessionId, [=] (SimulatedZentrak& device)
    {
        return device.setInterface (interfaceNumber, altSetting);
    });
}

zentrak_bus_outcome zentrak_bus_control (unsigned long sessionId, uint8_t* setupAndData, size_t* length,
                                         uint32_t* heldMs)
{
    return bus->control (sessionId, setupAndData, *length, *heldMs);
}
