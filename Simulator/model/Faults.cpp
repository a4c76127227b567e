// Faults as the runner and the tests write them: name[:value][@trigger] (grammar in the header).
// faultKinds is the one list of them: parsing, the help text and the error for an unknown name read it.

#include "Faults.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace ZentrakSim
{

namespace
{
    // Pairs a name a user may write with the value this platform's errno header gives it, so the
    // numbers never have to be spelled out here.
    struct ErrnoName { int value; const char* name; };

    // Only these names are understood after open:, claim: and altsetting:. An errno missing from
    // the table can still be written as a number, so extending it is a convenience.
    const ErrnoName errnoNames[] = {
        { EPERM, "EPERM" },   { ENOENT, "ENOENT" }, { EIO, "EIO" },       { ENOMEM, "ENOMEM" },
        { EACCES, "EACCES" }, { EBUSY, "EBUSY" },   { ENODEV, "ENODEV" }, { EINVAL, "EINVAL" },
        { ETIMEDOUT, "ETIMEDOUT" }, { EPIPE, "EPIPE" }, { EAGAIN, "EAGAIN" }, { ENOSYS, "ENOSYS" },
    };

    // Takes its argument by value and returns the changed copy, so the caller's text keeps its
    // case for error messages.
    std::string lower (std::string s)
    {
        // The cast to unsigned char is needed because std::tolower has undefined behaviour for a
        // negative char, which a byte above 0x7F can be.
        for (auto& c : s)
            c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
        return s;
    }

    // Accepts decimal digits only: a sign, a blank or a 0x prefix makes it fail, while leading
    // zeros are fine ("007" is 7). On failure value keeps what it had, so callers can go on to try
    // the text as a name.
    bool parseUnsigned (const std::string& s, unsigned long max, unsigned& value)
    {
        // Nine digits give at most 999999999, which fits 32 bits, so the loop below cannot
        // overflow. It also means a limit of 1000000000 passed as max is never reached: the length
        // check refuses first.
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

    // Names compare in any case, with '_' for '-' ("dfuupload_idle" is dfuUPLOAD-IDLE).
    std::string nameKey (std::string s)
    {
        s = lower (std::move (s));
        for (auto& c : s)
            if (c == '_')
                c = '-';
        return s;
    }

    // A DfuStatus or DfuState: its number up to `last`, or its name.
    template <typename Enum>
    bool parseNumberOrName (const std::string& s, unsigned last, Enum& value)
    {
        // The number is tried first, then the names. For a status, "4" and "errERASE" both give
        // errERASE, while "16" exceeds the limit, matches no name and fails.
        unsigned n = 0;
        if (parseUnsigned (s, last, n))
        {
            value = static_cast<Enum> (n);
            return true;
        }
        const auto wanted = nameKey (s);
        // Walks the values 0 to last, so this relies on the enum being contiguous from 0 with last
        // as its highest value. Comparing through toString keeps the names in one place.
        for (unsigned i = 0; i <= last; ++i)
        {
            if (nameKey (toString (static_cast<Enum> (i))) == wanted)
            {
                value = static_cast<Enum> (i);
                return true;
            }
        }
        return false;
    }

    // Gives a positive errno from a number or a table name in any case. Empty text fails both
    // ways, so a fault written without its value is refused here too.
    bool parseErrno (const std::string& s, int& value)
    {
        unsigned n = 0;
        // Zero is turned away because the errno fields of Faults use 0 for no failure.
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

    // "N", "kind#N" or "kind".
    bool parseTrigger (const std::string& s, RequestKind natural, Trigger& trigger, std::string& why)
    {
        // A bare number counts requests of the fault's natural kind: "2" with natural GetStatus
        // becomes { GetStatus, 2 }.
        unsigned n = 0;
        if (parseUnsigned (s, 1000000000ul, n))
        {
            // Zero must be refused because occurrence 0 in a Trigger means every one, so "@0"
            // would silently fire each time.
            if (n == 0)
            {
                why = "occurrence numbers start at 1";
                return false;
            }
            trigger = { natural, n };
            return true;
        }

        // Without a '#', find returns npos and substr takes the whole text as the kind name.
        // "erase#5" splits into "erase" and "5".
        const auto hash = s.find ('#');
        const auto kindName = s.substr (0, hash);
        const auto kind = requestKindFromString (kindName);
        if (! kind)
        {
            why = "unknown request kind '" + kindName + "'";
            return false;
        }

        // Starts as every request of the kind; a number after '#' narrows it to one occurrence.
        // "erase" stays { Erase, 0 } and "erase#5" ends as { Erase, 5 }.
        trigger = { *kind, 0 };
        if (hash != std::string::npos)
        {
            // A '#' with nothing behind it fails too, since parseUnsigned refuses empty text, so
            // "erase#" is not taken for "erase".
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

// What a fault kind's parser gets: the value after ':' and the trigger after '@', with the
// checks most kinds share. Each check returns false with `why` set.
struct WrittenFault
{
    std::string value;
    std::string triggerText;
    // Kept apart from value because "stall:@1" has an empty value that was still written, and
    // noValue must refuse it.
    bool hasValue = false;
    bool hasTrigger = false;

    // With no '@' the result is every request of the natural kind, unless the fault requires a
    // trigger. Otherwise parseTrigger decides. Whether the resulting kind suits the fault is left
    // to the caller to check.
    bool trigger (RequestKind natural, bool required, Trigger& result, std::string& why) const
    {
        if (! hasTrigger)
        {
            if (required)
            {
                why = "needs a trigger: @N or @kind#N";
                return false;
            }
            result = { natural, 0 };
            return true;
        }
        return parseTrigger (triggerText, natural, result, why);
    }

    // For kinds that describe the device as a whole and not a single request. Returns true when
    // nothing was written after '@'; why is touched only on failure.
    bool noTrigger (std::string& why) const
    {
        if (hasTrigger)
            why = "takes no '@' trigger";
        return ! hasTrigger;
    }

    bool noValue (std::string& why) const
    {
        if (hasValue)
            why = "takes no ':' value";
        return ! hasValue;
    }

    // Only the written value is lowered, so word must be passed in lower case or it can never
    // match.
    bool valueIs (const char* word) const { return lower (value) == word; }
};

namespace
{

    // Shared by unplug, stall and noanswer. The trigger is required, so a bare "stall" is refused
    // instead of hitting every request; "stall@2" means the second request of any kind.
    bool requestFault (const WrittenFault& w, std::vector<Trigger>& list, std::string& why)
    {
        Trigger trigger;
        if (! w.noValue (why) || ! w.trigger (RequestKind::Any, true, trigger, why))
            return false;
        list.push_back (trigger);
        return true;
    }

    // Shared by the kinds that are plain switches: their name is all that may be written. Writing
    // one twice just sets it again.
    bool flagFault (const WrittenFault& w, bool& flag, std::string& why)
    {
        if (! w.noTrigger (why) || ! w.noValue (why))
            return false;
        flag = true;
        return true;
    }

    // The value goes straight into the field of Faults the caller picked, so a second fault of the
    // same kind replaces the first.
    bool errnoFault (const WrittenFault& w, int& code, std::string& why)
    {
        if (! w.noTrigger (why))
            return false;
        if (! parseErrno (w.value, code))
        {
            why = "expected an errno after ':' (a name like EACCES or a positive number)";
            return false;
        }
        return true;
    }

    // Each failing branch sets why and falls through to the last return, except the trigger check,
    // which has set its own. "error:4@erase#2" stores { Erase, 2 } with errERASE.
    bool errorFault (const WrittenFault& w, Faults& faults, std::string& why)
    {
        DfuStatus status {};
        Trigger trigger;
        // Accepts 0 as well, so that "error:0" and "error:OK" both reach the next branch and get
        // its clearer message.
        if (! parseNumberOrName (w.value, 15, status))
            why = "expected a DFU status after ':' (a name like errPROG or a number 1..15)";
        else if (status == DfuStatus::OK)
            why = "the status of an error must not be OK";
        else if (! w.trigger (RequestKind::Block, true, trigger, why))
            return false;
        else if (! isBlockKind (trigger.kind))
            why = "errors apply to commands and data blocks (block, command, setaddress, erase, masserase, unprotect, unknowncommand, data), not '"
                  + std::string (toString (trigger.kind)) + "'";
        else
        {
            faults.errorAt.push_back ({ trigger, status });
            return true;
        }
        return false;
    }

    // The trigger is optional: "short-status:3" cuts each GETSTATUS reply to 3 bytes,
    // "short-status:0@2" empties only the second. The limit of 5 keeps the reply shorter than the
    // full 6 bytes.
    bool shortStatusFault (const WrittenFault& w, Faults& faults, std::string& why)
    {
        unsigned bytes = 0;
        Trigger trigger;
        if (! parseUnsigned (w.value, 5, bytes))
            why = "expected a byte count 0..5 after ':'";
        else if (! w.trigger (RequestKind::GetStatus, false, trigger, why))
            return false;
        else if (trigger.kind != RequestKind::GetStatus)
            why = "a short status applies to getstatus only";
        else
        {
            faults.shortStatus.push_back ({ trigger, bytes });
            return true;
        }
        return false;
    }

    // The optional trigger of a fault that acts on commands and data blocks.
    bool blockTrigger (const WrittenFault& w, RequestKind natural, const char* fault, Trigger& at, std::string& why)
    {
        if (! w.trigger (natural, false, at, why))
            return false;
        // The user can name any request kind after '@', so the check comes after parsing:
        // "busy:2@getstatus#1" parses as a trigger but is refused here.
        if (! isBlockKind (at.kind))
        {
            why = std::string (fault) + " applies to commands and data blocks, not '" + toString (at.kind) + "'";
            return false;
        }
        return true;
    }

    bool busyFault (const WrittenFault& w, Faults& faults, std::string& why)
    {
        // Either forever is set and polls stays 0, or polls is at least 1; code that reads a Busy
        // must look at forever first.
        Faults::Busy busy;
        if (w.valueIs ("forever"))
            busy.forever = true;
        else if (! parseUnsigned (w.value, 1000000000ul, busy.polls) || busy.polls == 0)
        {
            why = "expected a number of polls from 1, or 'forever', after ':'";
            return false;
        }
        if (! blockTrigger (w, RequestKind::Block, "busy", busy.at, why))
            return false;
        faults.busy.push_back (busy);
        return true;
    }

    // A fault of milliseconds from 1 to `most`, at the block its trigger names (by default the Nth of `natural`).
    bool millisecondsFault (const WrittenFault& w, unsigned most, RequestKind natural, const char* name,
                            std::uint32_t& ms, Trigger& at, std::string& why)
    {
        unsigned value = 0;
        if (! parseUnsigned (w.value, most, value) || value == 0)
        {
            why = "expected milliseconds from 1 to " + std::to_string (most) + " after ':'";
            return false;
        }
        // Written before the trigger is checked, so a failure can leave ms changed. The callers
        // pass a local entry and add it to the list only on success.
        ms = value;
        return blockTrigger (w, natural, name, at, why);
    }

    bool holdFault (const WrittenFault& w, Faults& faults, std::string& why)
    {
        // With Erase as the natural kind, "hold:1500" holds every erase and "hold:2000@3" the
        // third; a data block needs its kind named.
        Faults::Hold hold;
        if (! millisecondsFault (w, 60000, RequestKind::Erase, "hold", hold.ms, hold.at, why))
            return false;
        faults.hold.push_back (hold);
        return true;
    }

    // bwPollTimeout is a 24-bit field.
    bool pollFault (const WrittenFault& w, Faults& faults, std::string& why)
    {
        Faults::Poll poll;
        // The limit 0xFFFFFF is 16777215, eight digits, so it passes the length check in
        // parseUnsigned and the comparison with max is what applies.
        if (! millisecondsFault (w, 0xFFFFFF, RequestKind::Block, "poll", poll.ms, poll.at, why))
            return false;
        faults.poll.push_back (poll);
        return true;
    }

    bool clrStatusErrorFault (const WrittenFault& w, Faults& faults, std::string& why)
    {
        if (! w.noTrigger (why))
            return false;
        if (w.valueIs ("forever"))
            faults.clrStatusFallbackForever = true;
        else if (! parseUnsigned (w.value, 1000000000ul, faults.clrStatusFallbacks) || faults.clrStatusFallbacks == 0)
        {
            why = "expected a count from 1, or 'forever', after ':'";
            return false;
        }
        return true;
    }

    // There is one layout field, so faults of this kind do not combine: in a list, the last one
    // written wins.
    bool layoutFault (const WrittenFault& w, Faults& faults, std::string& why)
    {
        if (! w.noTrigger (why))
            return false;
        if (w.valueIs ("truncated"))
            faults.layout = LayoutFault::Truncated;
        else if (w.valueIs ("garbage"))
            faults.layout = LayoutFault::Garbage;
        else if (w.valueIs ("padded"))
            faults.layout = LayoutFault::Padded;
        else if (w.valueIs ("odd"))
            faults.layout = LayoutFault::OddLength;
        else if (w.valueIs ("longest"))
            faults.layout = LayoutFault::Longest;
        else
        {
            why = "expected 'truncated', 'garbage', 'padded', 'odd' or 'longest' after ':'";
            return false;
        }
        return true;
    }

    bool startFault (const WrittenFault& w, Faults& faults, std::string& why)
    {
        DfuState state {};
        if (! w.noTrigger (why))
            return false;
        if (! parseNumberOrName (w.value, 10, state))
        {
            why = "expected a state after ':' (appIDLE, dfuIDLE, dfuDNLOAD-IDLE, dfuUPLOAD-IDLE, dfuDNBUSY, dfuERROR)";
            return false;
        }
        // Sets the optional, which from then on overrides the profile's initial state; a later
        // start fault replaces it.
        faults.startState = state;
        return true;
    }

    using W = const WrittenFault&;
    using F = Faults&;
    using E = std::string&;

    // Each row gives name, alias, examples, help and parser, in the order of FaultKind's fields.
    // Names and aliases must be lower case, since parseFault lowers what the user wrote before the
    // lookup. Row order is also the order in the help and in the list of known names. The lambdas
    // capture nothing, which lets them convert to the plain function pointer.
    const FaultKind kindTable[] = {
        { "unplug", nullptr, "unplug@N  unplug@erase#5  unplug@data#3",
          "leave the bus at that request (natural kind: request)",
          [] (W w, F f, E why) { return requestFault (w, f.unplugAt, why); } },
        { "stall", nullptr, "stall@getstatus#2",
          "stall that request; it has no effect",
          [] (W w, F f, E why) { return requestFault (w, f.stallAt, why); } },
        { "noanswer", "no-answer", "noanswer@dnload#4",
          "never answer that request; it has no effect",
          [] (W w, F f, E why) { return requestFault (w, f.noAnswerAt, why); } },
        { "error", nullptr, "error:errPROG@data#3  error:4@erase#2",
          "that command/data block is not done and ends in dfuERROR\nwith the status (natural kind: block)",
          errorFault },
        { "short-status", nullptr, "short-status:3  short-status:0@2",
          "GETSTATUS replies with only that many bytes (0..5), every\ntime or at the Nth GETSTATUS",
          shortStatusFault },
        { "busy", nullptr, "busy:5  busy:forever  busy:2@erase#1",
          "blocks stay dfuDNBUSY for that many more polls, or for ever",
          busyFault },
        { "hold", nullptr, "hold:1500  hold:2000@erase#3",
          "the GETSTATUS that carries out the block is answered only\nwhen it is done, that many ms at least (natural kind: erase)",
          holdFault },
        { "poll", nullptr, "poll:30000  poll:30000@erase#1",
          "the status reply that starts the block asks the host to wait\nthat many ms (bwPollTimeout); the block takes its own time",
          pollFault },
        { "clrstatus-error", nullptr, "clrstatus-error:3  clrstatus-error:forever",
          "the first N CLRSTATUS leave the device in dfuERROR",
          clrStatusErrorFault },
        { "layout", nullptr, "layout:truncated  layout:garbage  layout:padded  layout:odd  layout:longest",
          "layout string descriptor claims 54 bytes more than it sends,\nor the layout string is followed by garbage characters,\nor names end in three blanks and numbers have four digits,\nor the descriptor ends in a stray byte after its last character (odd bLength),\nor blanks after the name fill it to the longest a descriptor holds, 255 bytes with the stray byte",
          layoutFault },
        { "no-dfu", nullptr, "no-dfu",
          "interface class FF/00 instead of FE/01 (no DFU interface)",
          [] (W w, F f, E why) { return flagFault (w, f.noDfuInterface, why); } },
        { "dfu-interface-1", nullptr, "dfu-interface-1",
          "a vendor interface 0 first; the DFU interface is number 1",
          [] (W w, F f, E why) { return flagFault (w, f.dfuInterfaceOne, why); } },
        { "protocol-1", nullptr, "protocol-1",
          "bInterfaceProtocol 0x01 instead of 0x02",
          [] (W w, F f, E why) { return flagFault (w, f.runtimeProtocol, why); } },
        { "read-protected", nullptr, "read-protected",
          "read protection active: erase/write errVENDOR, upload stalls",
          [] (W w, F f, E why) { return flagFault (w, f.readProtected, why); } },
        { "start", nullptr, "start:STATE",
          "starts in appIDLE, dfuIDLE, dfuDNLOAD-IDLE, dfuUPLOAD-IDLE,\ndfuDNBUSY or dfuERROR",
          startFault },
        { "open", nullptr, "open:EACCES",
          "opening the device fails with the errno (name or number)",
          [] (W w, F f, E why) { return errnoFault (w, f.openErrno, why); } },
        { "claim", nullptr, "claim:EBUSY",
          "claiming the interface fails with the errno",
          [] (W w, F f, E why) { return errnoFault (w, f.claimErrno, why); } },
        { "altsetting", nullptr, "altsetting:EINVAL",
          "selecting the alternate setting fails with the errno",
          [] (W w, F f, E why) { return errnoFault (w, f.setInterfaceErrno, why); } },
    };

    // Returns a pointer into the static vector of faultKinds(), so it stays valid for the rest of
    // the run. Null means no name or alias matches exactly.
    const FaultKind* findFaultKind (const std::string& name)
    {
        for (const auto& k : faultKinds())
            if (name == k.name || (k.alias != nullptr && name == k.alias))
                return &k;
        return nullptr;
    }

    // Aliases are left out, so the error for an unknown fault suggests one spelling per kind.
    std::string knownFaultNames()
    {
        std::string names;
        for (const auto& k : faultKinds())
            names += std::string (names.empty() ? "" : ", ") + k.name;
        return names;
    }
}

//==============================================================================
const std::vector<FaultKind>& faultKinds()
{
    // Built on the first call and shared by all later ones; the language makes that initialisation
    // thread-safe.
    static const std::vector<FaultKind> kinds (std::begin (kindTable), std::end (kindTable));
    return kinds;
}

std::string faultHelp()
{
    std::string kindList = "  Kinds:";
    // Index in kindList where the current output line begins, so size minus lineStart is that
    // line's length so far.
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < requestKindCount; ++i)
    {
        const auto* name = toString (static_cast<RequestKind> (i));
        // The 1 counts the blank before the name. A name that would take the line past 100
        // characters goes on a new one.
        if (kindList.size() - lineStart + 1 + std::strlen (name) > 100)
        {
            kindList += "\n        ";   // the names line up under the first one
            // Steps back over the eight blanks just added, so they count towards the new line's
            // length. "  Kinds:" is eight characters as well, which is why the names line up.
            lineStart = kindList.size() - 8;
        }
        kindList += std::string (" ") + name;
    }

    // Examples in the first column, the explanation from column 45 (further lines too).
    const std::string explanationIndent (45, ' ');
    std::string faultLines;
    for (const auto& k : faultKinds())
    {
        std::string line = "    " + std::string (k.examples);
        // Pads to column 45 if at least three blanks remain, otherwise adds just three. "
        // start:STATE" is 15 characters and gets 30 blanks; a line of 43 or more pushes its
        // explanation to the right.
        line += line.size() + 3 <= explanationIndent.size() ? std::string (explanationIndent.size() - line.size(), ' ') : "   ";
        // Only the line breaks in the help text need the indent, as the first line is already in
        // place after the examples.
        for (const char* c = k.help; *c != 0; ++c)
            line += *c == '\n' ? "\n" + explanationIndent : std::string (1, *c);
        faultLines += line + "\n";
    }

    return "  name[:value][@trigger]; trigger: N (the Nth request of the fault's natural kind), kind#N (the Nth\n"
           "  request of that kind) or kind (every one).\n" + kindList + ".\n" + faultLines;
}

//==============================================================================
bool parseFault (const std::string& textIn, Faults& faults, std::string& error)
{
    auto text = textIn;
    while (! text.empty() && std::isspace (static_cast<unsigned char> (text.back())))
        text.pop_back();
    while (! text.empty() && std::isspace (static_cast<unsigned char> (text.front())))
        text.erase (0, 1);

    // Captures text by reference after trimming, so messages quote the fault without surrounding
    // blanks. It returns false so that callers can set the error and leave in one statement.
    const auto fail = [&] (const std::string& why)
    {
        error = "bad fault '" + text + "': " + why;
        return false;
    };

    if (text.empty())
        return fail ("empty");

    const auto at = text.find ('@');
    const auto colon = text.find (':');

    WrittenFault written;
    // A colon counts only before the '@'; one behind it stays part of the trigger text.
    written.hasValue = colon != std::string::npos && (at == std::string::npos || colon < at);
    written.hasTrigger = at != std::string::npos;
    // In "error:errPROG@data#3" the colon is at 5 and the '@' at 13, so the value is the 13 - 5 -
    // 1 = 7 characters "errPROG" and the trigger text is "data#3".
    written.value = written.hasValue ? text.substr (colon + 1, at == std::string::npos ? std::string::npos : at - colon - 1) : std::string();
    written.triggerText = written.hasTrigger ? text.substr (at + 1) : std::string();
    // Ends at the colon if there is a value, else at the '@'. With neither, at is npos and the
    // whole text is the name.
    const auto name = lower (text.substr (0, written.hasValue ? colon : at));

    if (written.hasTrigger && written.triggerText.empty())
        return fail ("nothing after '@'");

    const auto* kind = findFaultKind (name);
    if (kind == nullptr)
        return fail ("unknown fault '" + name + "' (known: " + knownFaultNames() + ")");

    // The parser works on a copy because it may write to a field before it finds an error; faults
    // is replaced only after it succeeds.
    auto result = faults;
    std::string why;
    if (! kind->parse (written, result, why))
        return fail (why);

    faults = std::move (result);
    return true;
}

bool parseFaults (const std::string& texts, Faults& faults, std::string& error)
{
    // All or nothing: the faults pile up in this copy, and one bad entry leaves the caller's set
    // unchanged, even if earlier entries were fine.
    auto result = faults;
    std::string current;

    const auto flush = [&]
    {
        // An empty piece counts as success, so "stall@1, busy:5" with its comma and blank in a row
        // works, and an empty list changes nothing.
        if (current.empty())
            return true;
        const auto ok = parseFault (current, result, error);
        current.clear();
        return ok;
    };

    for (auto c : texts)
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

    // The last fault has no separator after it, so it is still waiting in current when the loop
    // ends.
    if (! flush())
        return false;

    faults = std::move (result);
    return true;
}

} // namespace ZentrakSim
