/*
 * Turns one recorded control transfer into a single line of text, left to right in the order
 * things happened: number, arrival time, setup packet, data, outcome, then the state and status it
 * led to. Optional parts appear only when they hold something, so a plain request stays short.
 */
#include "Transcript.h"

#include "HexText.h"

#include <cstdio>
#include <sstream>

namespace ZentrakSim
{

namespace
{
    const char* outcomeName (ControlOutcome o)
    {
        switch (o)
        {
            case ControlOutcome::Ack:      return "ack";
            case ControlOutcome::Stall:    return "STALL";
            case ControlOutcome::Unplug:   return "UNPLUG";
            case ControlOutcome::NoAnswer: return "NO ANSWER";
        }
        // Reached only by a value outside the four cases; without a default, compilers can warn
        // when an enumerator is added.
        return "?";
    }
}

std::string TranscriptEntry::toString() const
{
    std::ostringstream s;
    char setupText[64];
    std::snprintf (setupText, sizeof (setupText), "%02X %02X %04X %04X %04X", setup.bmRequestType, setup.bRequest,
                   setup.wValue, setup.wIndex, setup.wLength);
    s << "#" << number << " t=" << time.count() << "us " << setupText;
    if (! outData.empty())
        s << " out[" << hexBytes (outData, " ", 16) << "]";
    s << " -> " << outcomeName (outcome);
    if (outcome == ControlOutcome::Ack && ! inData.empty())
        s << " in[" << hexBytes (inData, " ", 16) << "]";
    if (leaveBusAfter)
        s << " (leaves the bus)";
    if (earlyPoll)
        s << " (early poll)";
    // The qualifier is needed: inside this member, a plain toString would find
    // TranscriptEntry::toString and hide the namespace's functions.
    s << " | " << ZentrakSim::toString (stateAfter) << "/" << ZentrakSim::toString (statusAfter);
    if (! note.empty())
        s << " | " << note;
    return s.str();
}

} // namespace ZentrakSim
