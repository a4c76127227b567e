/*
 * Collects the figures of each simulated device and renders them twice, as lines of text and as
 * JSON. DeviceFigures::of copies everything out of the model and its pluggings, so the two
 * renderers work on plain values and never touch a device. They share the order in which the
 * request counts were gathered: summary() prints entry 0 as the overall number and the later
 * entries as its breakdown.
 */
#include "RunReport.h"

#include "HexText.h"

#include <cstdio>
#include <sstream>

namespace ZentrakSim
{

namespace
{
    std::string quoted (const std::string& text)
    {
        std::string json = "\"";
        for (const unsigned char c : text)
        {
            if (c == '"' || c == '\\')
                json += { '\\', char (c) };
            else if (c < 0x20)
            {
                // An escape has six characters, plus the terminating null.
                char escaped[8];
                std::snprintf (escaped, sizeof (escaped), "\\u%04x", c);
                json += escaped;
            }
            else
                json += char (c);
        }
        return json + "\"";
    }

    // Works for any container of name and count pairs, including the requests vector, whose order
    // is kept in the output.
    template <typename Map>
    std::string countsObject (const Map& counts)
    {
        std::string json = "{";
        // A length above 1 means that a pair already follows the brace, so each pair but the first
        // is preceded by a comma. An empty container gives {}.
        for (const auto& [name, count] : counts)
            json += (json.size() > 1 ? ", " : "") + quoted (name) + ": " + std::to_string (count);
        return json + "}";
    }

    std::string yesNo (bool value) { return value ? "yes" : "no"; }
    std::string trueFalse (bool value) { return value ? "true" : "false"; }
}

DeviceFigures DeviceFigures::of (const SimulatedDevices::Device& device)
{
    const auto& model = *device.model;

    DeviceFigures figures;
    figures.serial = model.profile().serial;
    figures.profile = model.profile().name;
    figures.pluggings = unsigned (device.pluggings.size());
    // The last plugging is the current one. The empty() test comes first because back() is
    // undefined for a device that was never plugged in.
    figures.pluggedAtEnd = ! device.pluggings.empty() && device.pluggings.back()->isPlugged();
    // Kinds are added in the order of their enum values, those with a count of 0 included, so that
    // requests[i] belongs to kind i. summary() depends on this.
    for (std::size_t kind = 0; kind < requestKindCount; ++kind)
        figures.requests.emplace_back (toString (RequestKind (kind)), model.requestCount (RequestKind (kind)));
    figures.earlyPolls = model.earlyPolls();
    figures.state = toString (model.state());
    figures.status = toString (model.status());
    figures.flashCrc32 = crc32 (readInternalFlash (model));
    // The request counts above come from the model, which all pluggings share, but ioctls are
    // counted per plugging and have to be added up.
    for (const auto* plugging : device.pluggings)
        figures.ioctls += plugging->ioctlStatistics();
    return figures;
}

std::string RunReport::summary() const
{
    std::ostringstream text;
    // command must not be empty, as front() needs an element.
    text << "zentrak-sim: " << command.front() << " " << programEnd << "\n";

    for (std::size_t index = 0; index < devices.size(); ++index)
    {
        const auto& device = devices[index];
        text << "zentrak-sim: device " << index + 1 << " (" << device.profile << ", serial " << device.serial
             << ", plugged " << device.pluggings << "x" << (device.pluggedAtEnd ? "" : ", off the bus at the end") << "): "
             << device.requests.front().second << " requests";

        // Kinds with a count of 0 are left out, and if nothing remains the parentheses are dropped
        // too. The loop starts at 1 because entry 0 has already been printed as the total.
        std::string byKind;
        for (std::size_t kind = 1; kind < device.requests.size(); ++kind)
            if (device.requests[kind].second > 0)
                byKind += (byKind.empty() ? "" : ", ") + device.requests[kind].first + " " + std::to_string (device.requests[kind].second);
        if (! byKind.empty())
            text << " (" << byKind << ")";

        text << ", " << device.earlyPolls << " early polls, " << device.state << "/" << device.status
             << ", flash CRC-32 " << hexWord (device.flashCrc32) << "\n";

        // This extra line appears only if some ioctl went unhandled, so an ordinary run keeps one
        // line per device.
        if (! device.ioctls.unhandled.empty())
        {
            text << "zentrak-sim: device " << index + 1 << ": unhandled ioctls:";
            for (const auto& [name, count] : device.ioctls.unhandled)
                text << " " << name << " x" << count;
            text << "\n";
        }
    }

    if (expectation)
        text << "zentrak-sim: expect " << expectation->file << "@" << hexWord (expectation->address)
             << ": flash matches: " << yesNo (expectation->result.matches)
             << ", pages outside untouched: " << yesNo (expectation->result.untouchedOutside) << "\n";

    return text.str();
}

std::string RunReport::json() const
{
    std::ostringstream json;
    json << "{\n  \"command\": [";
    for (std::size_t i = 0; i < command.size(); ++i)
        json << (i > 0 ? ", " : "") << quoted (command[i]);
    json << "],\n"
         << "  \"program\": " << quoted (programEnd) << ",\n"
         << "  \"programStatus\": " << programStatus << ",\n"
         << "  \"exitStatus\": " << exitStatus << ",\n"
         << "  \"devices\": [";

    for (std::size_t index = 0; index < devices.size(); ++index)
    {
        const auto& device = devices[index];
        // The comma is written before every device but the first, since JSON allows none after the
        // last. The CRC goes out as a string because JSON has no hexadecimal numbers.
        json << (index > 0 ? "," : "") << "\n    {\n"
             << "      \"serial\": " << quoted (device.serial) << ",\n"
             << "      \"profile\": " << quoted (device.profile) << ",\n"
             << "      \"pluggings\": " << device.pluggings << ",\n"
             << "      \"pluggedAtEnd\": " << trueFalse (device.pluggedAtEnd) << ",\n"
             << "      \"requests\": " << countsObject (device.requests) << ",\n"
             << "      \"earlyPolls\": " << device.earlyPolls << ",\n"
             << "      \"state\": " << quoted (device.state) << ",\n"
             << "      \"status\": " << quoted (device.status) << ",\n"
             << "      \"flashCrc32\": " << quoted (hexWord (device.flashCrc32)) << ",\n"
             << "      \"ioctls\": { \"total\": " << device.ioctls.total
             << ", \"byName\": " << countsObject (device.ioctls.byName)
             << ", \"unhandled\": " << countsObject (device.ioctls.unhandled) << " }\n"
             << "    }";
    }
    json << "\n  ]";

    // The key is left out altogether when no expectation was set, so a reader of the report must
    // treat it as optional.
    if (expectation)
        json << ",\n  \"expectation\": { \"file\": " << quoted (expectation->file)
             << ", \"address\": " << quoted (hexWord (expectation->address))
             << ", \"matches\": " << trueFalse (expectation->result.matches)
             << ", \"untouchedOutside\": " << trueFalse (expectation->result.untouchedOutside)
             << ", \"met\": " << trueFalse (expectation->result.met()) << " }";

    json << "\n}\n";
    return json.str();
}

} // namespace ZentrakSim
