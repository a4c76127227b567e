// Fault specs as the runner and the tests write them: name[:value][@trigger] (grammar in the header).

#include "SimulatedZentrak.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace ZentrakSim
{

namespace
{
    struct KindName { RequestKind kind; const char* name; };

    // Read in both directions: toString finds the name for a kind, requestKindFromString the kind
    // for a name, and faultHelp prints the names in this order. Names must be lower case here,
    // because the lookup lowers only the text it is given.
    const KindName kindNames[] = {
        { RequestKind::Any, "request" },           { RequestKind::Detach, "detach" },
        { RequestKind::Dnload, "dnload" },         { RequestKind::Upload, "upload" },
        { RequestKind::GetStatus, "getstatus" },   { RequestKind::ClrStatus, "clrstatus" },
        { RequestKind::GetState, "getstate" },     { RequestKind::Abort, "abort" },
        { RequestKind::Block, "block" },           { RequestKind::Command, "command" },
        { RequestKind::SetAddress, "setaddress" }, { RequestKind::Erase, "erase" },
        { RequestKind::MassErase, "masserase" },   { RequestKind::ReadUnprotect, "unprotect" },
        { RequestKind::UnknownCommand, "unknowncommand" }, { RequestKind::Data, "data" },
        { RequestKind::Leave, "leave" },           { RequestKind::Standard, "standard" },
        { RequestKind::GetDescriptor, "getdescriptor" }, { RequestKind::Other, "other" },
    };

    struct ErrnoName { int value; const char* name; };

    // The numbers come from the platform's errno.h, so a name resolves to whatever value the host
    // uses. An errno without an entry can still be written as a number.
    const ErrnoName errnoNames[] = {
        { EPERM, "EPERM" },   { ENOENT, "ENOENT" }, { EIO, "EIO" },       { ENOMEM, "ENOMEM" },
        { EACCES, "EACCES" }, { EBUSY, "EBUSY" },   { ENODEV, "ENODEV" }, { EINVAL, "EINVAL" },
        { ETIMEDOUT, "ETIMEDOUT" }, { EPIPE, "EPIPE" }, { EAGAIN, "EAGAIN" }, { ENOSYS, "ENOSYS" },
    };

    // The kinds that an error or busy fault may be tied to. parseFault refuses such a fault when
    // its trigger names anything else, such as getstatus.
    bool isBlockKind (RequestKind k)
    {
        switch (k)
        {
            case RequestKind::Block: case RequestKind::Command: case RequestKind::SetAddress:
            case RequestKind::Erase: case RequestKind::MassErase: case RequestKind::ReadUnprotect:
            case RequestKind::UnknownCommand: case RequestKind::Data:
                return true;
            default:
                return false;
        }
    }

    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold for bytes above 0x7F.
    std::string lower (std::string s)
    {
        for (auto& c : s)
            c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
        return s;
    }

    // Accepts plain decimal digits, so a sign, a blank or a hex prefix fails. The nine-digit limit
    // keeps the sum at 999999999 or less, which fits even a 32-bit unsigned long, so it cannot
    // overflow. value is written only on success, and leading zeros are allowed.
    bool parseUnsigned (const std::string& s, unsigned long max, unsigned& value)
    {
        if (s.empty() || s.size() > 9)
            return false;
        unsigned long v = 0;
        for (auto c : s)
        {
            if (! std::isdigit (static_cast<unsigned char> (c)))
                return false;
            v = v * 10 + static_cast<unsigned long> (c - '0');
        }
        if (v > max)
            return false;
        value = static_cast<unsigned> (v);
        return true;
    }

    // A number is tried first, then each name in turn, ignoring case: "6" and "errprog" both give
    // errPROG. The loop relies on the status codes running from 0 to 15 without a gap. OK is
    // accepted here; the error fault turns it down itself.
    bool parseStatus (const std::string& s, DfuStatus& status)
    {
        unsigned n = 0;
        if (parseUnsigned (s, 15, n))
        {
            status = static_cast<DfuStatus> (n);
            return true;
        }
        for (unsigned i = 0; i <= 15; ++i)
        {
            if (lower (toString (static_cast<DfuStatus> (i))) == lower (s))
            {
                status = static_cast<DfuStatus> (i);
                return true;
            }
        }
        return false;
    }

    // A number from 1 to 4095 is taken as it is, listed in the table or not. 0 is no error code,
    // so it drops through to the names, matches none and fails.
    bool parseErrno (const std::string& s, int& value)
    {
        unsigned n = 0;
        if (parseUnsigned (s, 4095, n) && n > 0)
        {
            value = static_cast<int> (n);
            return true;
        }
        for (const auto& e : errnoNames)
        {
            if (s == e.name || lower (s) == lower (e.name))
            {
                value = e.value;
                return true;
            }
        }
        return false;
    }

    // Underscores become hyphens because the enum is spelled with one and the printed name with
    // the other: "dfuDNLOAD_IDLE" is lowered, turned into "dfudnload-idle" and then matches state
    // 5.
    bool parseState (const std::string& s, DfuState& state)
    {
        unsigned n = 0;
        if (parseUnsigned (s, 10, n))
        {
            state = static_cast<DfuState> (n);
            return true;
        }
        auto wanted = lower (s);
        for (auto& c : wanted)
            if (c == '_')
                c = '-';
        for (unsigned i = 0; i <= 10; ++i)
        {
            if (lower (toString (static_cast<DfuState> (i))) == wanted)
            {
                state = static_cast<DfuState> (i);
                return true;
            }
        }
        return false;
    }

    // "N", "kind#N" or "kind".
    bool parseTrigger (const std::string& s, RequestKind natural, Trigger& trigger, std::string& why)
    {
        // A bare number takes the fault's natural kind. For an error fault, whose natural kind is
        // Block, "3" becomes { Block, 3 }, the third command or data block.
        unsigned n = 0;
        if (parseUnsigned (s, 1000000000ul, n))
        {
            if (n == 0)
            {
                why = "occurrence numbers start at 1";
                return false;
            }
            trigger = { natural, n };
            return true;
        }

        // Without a '#', find gives npos and substr then returns the whole text, so "erase" and
        // "erase#2" share this path.
        const auto hash = s.find ('#');
        const auto kindName = s.substr (0, hash);
        const auto kind = requestKindFromString (kindName);
        if (! kind)
        {
            why = "unknown request kind '" + kindName + "'";
            return false;
        }

        // Occurrence 0 stands for every request of the kind. That is why a written 0 is refused
        // above and below: it would otherwise turn "the Nth" into "every one".
        trigger = { *kind, 0 };
        if (hash != std::string::npos)
        {
            if (! parseUnsigned (s.substr (hash + 1), 1000000000ul, n) || n == 0)
            {
                why = "expected an occurrence number from 1 after '#'";
                return false;
            }
            trigger.occurrence = n;
        }
        return true;
    }
}

//==============================================================================
const char* toString (RequestKind kind)
{
    for (const auto& k : kindNames)
        if (k.kind == kind)
            return k.name;
    return "?";
}

// Gives an empty optional for an unknown name, so the caller can word the error. "any" is a second
// spelling of "request", and toString still prints the latter.
std::optional<RequestKind> requestKindFromString (const std::string& name)
{
    const auto wanted = lower (name);
    for (const auto& k : kindNames)
        if (wanted == k.name)
            return k.kind;
    if (wanted == "any")
        return RequestKind::Any;
    return std::nullopt;
}

//==============================================================================
std::string faultHelp()
{
    std::string kinds = "  Kinds:";
    std::size_t lineStart = 0;
    for (const auto& k : kindNames)
    {
        // Starts a new line when the next name and its blank would take the current one past 100
        // columns. lineStart is the index where the line begins, so after a break it points at the
        // eight blanks of the indent, which count towards the width.
        if (kinds.size() - lineStart + 1 + std::strlen (k.name) > 100)
        {
            kinds += "\n        ";   // the names line up under the first one
            lineStart = kinds.size() - 8;
        }
        kinds += std::string (" ") + k.name;
    }

    return "  name[:value][@trigger]; trigger: N (the Nth request of the fault's natural kind), kind#N (the Nth\n"
           "  request of that kind) or kind (every one).\n" + kinds + ".\n"
           "    unplug@N  unplug@erase#5  unplug@data#3    leave the bus at that request (natural kind: request)\n"
           "    stall@getstatus#2                        stall that request; it has no effect\n"
           "    noanswer@dnload#4                        never answer that request; it has no effect\n"
           "    error:errPROG@data#3  error:4@erase#2    that command/data block is not done and ends in dfuERROR\n"
           "                                             with the status (natural kind: block)\n"
           "    short-status:3  short-status:0@2         GETSTATUS replies with only that many bytes (0..5), every\n"
           "                                             time or at the Nth GETSTATUS\n"
           "    busy:5  busy:forever  busy:2@erase#1     blocks stay dfuDNBUSY for that many more polls, or for ever\n"
           "    clrstatus-error:3  clrstatus-error:forever   the first N CLRSTATUS leave the device in dfuERROR\n"
           "    layout:truncated                         layout string descriptor claims 54 bytes more than it sends\n"
           "    layout:garbage                           layout string followed by garbage characters\n"
           "    no-dfu                                   interface class FF/00 instead of FE/01 (no DFU interface)\n"
           "    dfu-interface-1                          a vendor interface 0 first; the DFU interface is number 1\n"
           "    protocol-1                               bInterfaceProtocol 0x01 instead of 0x02\n"
           "    read-protected                           read protection active: erase/write errVENDOR, upload stalls\n"
           "    start:STATE                              starts in appIDLE, dfuIDLE, dfuDNLOAD-IDLE, dfuUPLOAD-IDLE,\n"
           "                                             dfuDNBUSY or dfuERROR\n"
           "    open:EACCES  claim:EBUSY  altsetting:EINVAL   that host operation fails with the errno (name or number)\n";
}

//==============================================================================
bool parseFault (const std::string& specIn, Faults& faults, std::string& error)
{
    // Parses one fault and adds it to faults. The text is trimmed, split into name, value and
    // trigger, and then handled by the branch for its name. On failure error holds a full message
    // and faults stays as it was.
    auto spec = specIn;
    while (! spec.empty() && std::isspace (static_cast<unsigned char> (spec.back())))
        spec.pop_back();
    while (! spec.empty() && std::isspace (static_cast<unsigned char> (spec.front())))
        spec.erase (0, 1);

    // Returns false so that a branch can report and leave in one statement.
    const auto fail = [&] (const std::string& why)
    {
        error = "bad fault spec '" + spec + "': " + why;
        return false;
    };

    if (spec.empty())
        return fail ("empty");

    const auto at = spec.find ('@');
    const auto colon = spec.find (':');
    // A colon counts as the start of a value only when it comes before the '@'. In
    // "error:errPROG@data#3" the colon is at 5 and the '@' at 13, so the value is the 7 characters
    // from 6, "errPROG", and the trigger is "data#3".
    const bool hasValue = colon != std::string::npos && (at == std::string::npos || colon < at);
    const auto name = lower (spec.substr (0, hasValue ? colon : at));
    const auto value = hasValue ? spec.substr (colon + 1, at == std::string::npos ? std::string::npos : at - colon - 1) : std::string();
    const auto triggerText = at == std::string::npos ? std::string() : spec.substr (at + 1);
    const bool hasTrigger = at != std::string::npos;

    if (hasTrigger && triggerText.empty())
        return fail ("nothing after '@'");

    // The branches work on a copy, as some write a field before the rest of the text has been
    // checked. A count of 0 for clrstatus-error, for instance, is stored first and refused
    // afterwards.
    auto result = faults;
    Trigger trigger;
    std::string why;

    // Fills trigger from the text after '@'. With none written, a required trigger is an error and
    // an optional one means every request of the natural kind. On failure why is set for the
    // caller to pass to fail.
    const auto needTrigger = [&] (RequestKind natural, bool required)
    {
        if (! hasTrigger)
        {
            if (required)
            {
                why = "needs a trigger: @N or @kind#N";
                return false;
            }
            trigger = { natural, 0 };
            return true;
        }
        return parseTrigger (triggerText, natural, trigger, why);
    };

    const auto noTrigger = [&]
    {
        if (hasTrigger)
        {
            why = "takes no '@' trigger";
            return false;
        }
        return true;
    };

    const auto noValue = [&]
    {
        if (hasValue)
        {
            why = "takes no ':' value";
            return false;
        }
        return true;
    };

    // These three take the same form and differ only in the list they go to. The natural kind is
    // Any, so "unplug@3" is the third request of whatever kind, while "unplug@erase#5" waits for
    // the fifth erase.
    if (name == "unplug" || name == "stall" || name == "noanswer" || name == "no-answer")
    {
        if (! noValue() || ! needTrigger (RequestKind::Any, true))
            return fail (why);
        auto& list = name == "unplug" ? result.unplugAt : name == "stall" ? result.stallAt : result.noAnswerAt;
        list.push_back (trigger);
    }
    else if (name == "error")
    {
        DfuStatus status {};
        if (! parseStatus (value, status))
            return fail ("expected a DFU status after ':' (a name like errPROG or a number 1..15)");
        if (status == DfuStatus::OK)
            return fail ("the status of an error must not be OK");
        if (! needTrigger (RequestKind::Block, true))
            return fail (why);
        // The check has to follow needTrigger, since a written kind replaces the natural one:
        // "error:4@getstatus#1" parses well but names a request that carries no block.
        if (! isBlockKind (trigger.kind))
            return fail ("errors apply to commands and data blocks (block, command, setaddress, erase, masserase, unprotect, unknowncommand, data), not '" + std::string (toString (trigger.kind)) + "'");
        result.errorAt.push_back ({ trigger, status });
    }
    else if (name == "short-status")
    {
        // 0 is a valid count here, a reply without any bytes. "short-status:0@2" is stored as { {
        // GetStatus, 2 }, 0 }, and without a trigger the occurrence is 0, so every reply is cut.
        unsigned bytes = 0;
        if (! parseUnsigned (value, 5, bytes))
            return fail ("expected a byte count 0..5 after ':'");
        if (! needTrigger (RequestKind::GetStatus, false))
            return fail (why);
        if (trigger.kind != RequestKind::GetStatus)
            return fail ("a short status applies to getstatus only");
        result.shortStatus.push_back ({ trigger, bytes });
    }
    else if (name == "busy")
    {
        // Either forever is set or polls is at least 1. "busy:2@erase#1" holds the first erase for
        // two more polls; "busy:2" does so for every block.
        Faults::Busy busy;
        if (lower (value) == "forever")
            busy.forever = true;
        else if (! parseUnsigned (value, 1000000000ul, busy.polls) || busy.polls == 0)
            return fail ("expected a number of polls from 1, or 'forever', after ':'");
        if (! needTrigger (RequestKind::Block, false))
            return fail (why);
        if (! isBlockKind (trigger.kind))
            return fail ("busy applies to commands and data blocks, not '" + std::string (toString (trigger.kind)) + "'");
        busy.at = trigger;
        result.busy.push_back (busy);
    }
    else if (name == "clrstatus-error")
    {
        if (! noTrigger())
            return fail (why);
        if (lower (value) == "forever")
            result.clrStatusFallbackForever = true;
        else if (! parseUnsigned (value, 1000000000ul, result.clrStatusFallbacks) || result.clrStatusFallbacks == 0)
            return fail ("expected a count from 1, or 'forever', after ':'");
    }
    else if (name == "layout")
    {
        if (! noTrigger())
            return fail (why);
        if (lower (value) == "truncated")
            result.layout = LayoutFault::Truncated;
        else if (lower (value) == "garbage")
            result.layout = LayoutFault::Garbage;
        else
            return fail ("expected 'truncated' or 'garbage' after ':'");
    }
    else if (name == "no-dfu" || name == "dfu-interface-1" || name == "protocol-1" || name == "read-protected")
    {
        // Plain switches: a value or a trigger has no meaning for them and is refused rather than
        // ignored.
        if (! noTrigger() || ! noValue())
            return fail (why);
        if (name == "no-dfu")               result.noDfuInterface = true;
        else if (name == "dfu-interface-1") result.dfuInterfaceOne = true;
        else if (name == "protocol-1")      result.runtimeProtocol = true;
        else                                result.readProtected = true;
    }
    else if (name == "start")
    {
        DfuState state {};
        if (! noTrigger())
            return fail (why);
        if (! parseState (value, state))
            return fail ("expected a state after ':' (appIDLE, dfuIDLE, dfuDNLOAD-IDLE, dfuUPLOAD-IDLE, dfuDNBUSY, dfuERROR)");
        result.startState = state;
    }
    else if (name == "open" || name == "claim" || name == "altsetting")
    {
        // The errno goes to a local first, then to the field for the host operation named. One
        // parse serves the three names.
        int code = 0;
        if (! noTrigger())
            return fail (why);
        if (! parseErrno (value, code))
            return fail ("expected an errno after ':' (a name like EACCES or a positive number)");
        (name == "open" ? result.openErrno : name == "claim" ? result.claimErrno : result.setInterfaceErrno) = code;
    }
    else
    {
        return fail ("unknown fault '" + name + "' (known: unplug, stall, noanswer, error, short-status, busy, clrstatus-error, "
                     "layout, no-dfu, dfu-interface-1, protocol-1, read-protected, start, open, claim, altsetting)");
    }

    // Reached only when the whole spec has been accepted, so the caller sees either the complete
    // fault or no change.
    faults = std::move (result);
    return true;
}

// Takes several specs separated by commas or white space and applies them in order to one working
// copy. The first bad one ends the parsing with its message in error, and none of the specs before
// it takes effect either. An empty string succeeds and changes nothing.
bool parseFaults (const std::string& specs, Faults& faults, std::string& error)
{
    auto result = faults;
    std::string current;

    // An empty current is skipped, so the comma and the blank in "unplug@3, busy:2" together act
    // as one separator.
    const auto flush = [&]
    {
        if (current.empty())
            return true;
        const auto ok = parseFault (current, result, error);
        current.clear();
        return ok;
    };

    for (auto c : specs)
    {
        if (c == ',' || std::isspace (static_cast<unsigned char> (c)))
        {
            if (! flush())
                return false;
        }
        else
        {
            current += c;
        }
    }

    // The last spec has no separator after it, so it is still waiting in current when the loop
    // ends.
    if (! flush())
        return false;

    faults = std::move (result);
    return true;
}

} // namespace ZentrakSim
