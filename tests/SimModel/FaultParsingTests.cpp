// parseFault: every fault the runner accepts, and a clear one-line error for the ones it does not.

#include "Faults.h"
#include "TestCaseName.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>

using namespace ZentrakSim;

namespace
{
    // Compares both halves of a trigger. In the table below, an occurrence of 0 is what a fault
    // written without a number gets, while a written number has to be 1 or more.
    bool same (const Trigger& t, RequestKind kind, unsigned occurrence)
    {
        return t.kind == kind && t.occurrence == occurrence;
    }

    struct AcceptedFault
    {
        const char* fault;
        // Each fault fills a different member of Faults, so each row brings its own check instead
        // of one expected value.
        std::function<bool (const Faults&)> check;
    };

    // A bare number after '@' counts within the fault's own default kind: unplug@7 is the seventh
    // request of any kind, error:errtarget@2 the second block, short-status:5@2 the second
    // GETSTATUS. Without '@', busy and poll apply to blocks and hold to erases. Names are accepted
    // in any case, and a status, state or errno also as a number. The checks read the first
    // element with at(0), which throws on an empty list and so fails the test cleanly; the plain
    // [0] after it is reached only when that element exists.
    const AcceptedFault goodFaults[] = {
        { "unplug@7",               [] (const Faults& f) { return f.unplugAt.size() == 1 && same (f.unplugAt[0], RequestKind::Any, 7); } },
        { "unplug@erase#5",         [] (const Faults& f) { return same (f.unplugAt.at (0), RequestKind::Erase, 5); } },
        { "unplug@data#3",          [] (const Faults& f) { return same (f.unplugAt.at (0), RequestKind::Data, 3); } },
        { "unplug@getstatus",       [] (const Faults& f) { return same (f.unplugAt.at (0), RequestKind::GetStatus, 0); } },
        { "stall@getstatus#2",      [] (const Faults& f) { return same (f.stallAt.at (0), RequestKind::GetStatus, 2); } },
        { "stall@setaddress#1",     [] (const Faults& f) { return same (f.stallAt.at (0), RequestKind::SetAddress, 1); } },
        { "noanswer@dnload#4",      [] (const Faults& f) { return same (f.noAnswerAt.at (0), RequestKind::Dnload, 4); } },
        { "no-answer@12",           [] (const Faults& f) { return same (f.noAnswerAt.at (0), RequestKind::Any, 12); } },
        { "error:errPROG@data#3",   [] (const Faults& f) { return same (f.errorAt.at (0).at, RequestKind::Data, 3) && f.errorAt[0].status == DfuStatus::errPROG; } },
        { "error:4@erase#2",        [] (const Faults& f) { return same (f.errorAt.at (0).at, RequestKind::Erase, 2) && f.errorAt[0].status == DfuStatus::errERASE; } },
        { "error:errtarget@2",      [] (const Faults& f) { return same (f.errorAt.at (0).at, RequestKind::Block, 2) && f.errorAt[0].status == DfuStatus::errTARGET; } },
        { "poll:30000@erase#1",     [] (const Faults& f) { return same (f.poll.at (0).at, RequestKind::Erase, 1) && f.poll[0].ms == 30000; } },
        { "poll:16777215",          [] (const Faults& f) { return same (f.poll.at (0).at, RequestKind::Block, 0) && f.poll[0].ms == 16777215; } },
        { "short-status:3",         [] (const Faults& f) { return same (f.shortStatus.at (0).at, RequestKind::GetStatus, 0) && f.shortStatus[0].bytes == 3; } },
        { "short-status:5@2",       [] (const Faults& f) { return same (f.shortStatus.at (0).at, RequestKind::GetStatus, 2) && f.shortStatus[0].bytes == 5; } },
        { "busy:5",                 [] (const Faults& f) { return same (f.busy.at (0).at, RequestKind::Block, 0) && f.busy[0].polls == 5 && ! f.busy[0].forever; } },
        { "busy:forever",           [] (const Faults& f) { return f.busy.at (0).forever; } },
        { "busy:2@erase#1",         [] (const Faults& f) { return same (f.busy.at (0).at, RequestKind::Erase, 1) && f.busy[0].polls == 2; } },
        { "hold:1500",              [] (const Faults& f) { return same (f.hold.at (0).at, RequestKind::Erase, 0) && f.hold[0].ms == 1500; } },
        { "hold:2000@erase#3",      [] (const Faults& f) { return same (f.hold.at (0).at, RequestKind::Erase, 3) && f.hold[0].ms == 2000; } },
        { "clrstatus-error:3",      [] (const Faults& f) { return f.clrStatusFallbacks == 3 && ! f.clrStatusFallbackForever; } },
        { "clrstatus-error:forever",[] (const Faults& f) { return f.clrStatusFallbackForever; } },
        { "layout:truncated",       [] (const Faults& f) { return f.layout == LayoutFault::Truncated; } },
        { "layout:garbage",         [] (const Faults& f) { return f.layout == LayoutFault::Garbage; } },
        { "layout:padded",          [] (const Faults& f) { return f.layout == LayoutFault::Padded; } },
        { "layout:odd",             [] (const Faults& f) { return f.layout == LayoutFault::OddLength; } },
        { "layout:longest",         [] (const Faults& f) { return f.layout == LayoutFault::Longest; } },
        { "no-dfu",                 [] (const Faults& f) { return f.noDfuInterface; } },
        { "dfu-interface-1",        [] (const Faults& f) { return f.dfuInterfaceOne; } },
        { "protocol-1",             [] (const Faults& f) { return f.runtimeProtocol; } },
        { "read-protected",         [] (const Faults& f) { return f.readProtected; } },
        { "start:appIDLE",          [] (const Faults& f) { return f.startState == DfuState::appIDLE; } },
        { "start:dfuDNLOAD-IDLE",   [] (const Faults& f) { return f.startState == DfuState::dfuDNLOAD_IDLE; } },
        { "start:dfuupload_idle",   [] (const Faults& f) { return f.startState == DfuState::dfuUPLOAD_IDLE; } },
        { "start:4",                [] (const Faults& f) { return f.startState == DfuState::dfuDNBUSY; } },
        { "open:EACCES",            [] (const Faults& f) { return f.openErrno == EACCES; } },
        { "claim:EBUSY",            [] (const Faults& f) { return f.claimErrno == EBUSY; } },
        { "altsetting:EINVAL",      [] (const Faults& f) { return f.setInterfaceErrno == EINVAL; } },
        { "open:13",                [] (const Faults& f) { return f.openErrno == 13; } },
        { "  stall@2  ",            [] (const Faults& f) { return same (f.stallAt.at (0), RequestKind::Any, 2); } },
    };

    // Many rows sit just past a limit that the table above accepts: poll:16777216 is one more than
    // fits the three bytes of bwPollTimeout, short-status:6 would be a whole reply, and start:11
    // is one past the last DFU state, dfuERROR at 10. Others put a value or a trigger on a fault
    // that takes none, or name a request kind that the fault cannot act on.
    const char* badFaults[] = {
        "", "bogus", "unplug", "unplug@", "unplug@0", "unplug@erase#0", "unplug@erase#x", "unplug@nothing#2",
        "unplug:3@2", "error@data#3", "error:OK@data#1", "error:99@data#1", "error:errPROG@getstatus#1",
        "error:errPROG", "short-status:6", "short-status:x", "short-status:3@data#1", "busy", "busy:0", "busy:3@abort#1",
        "hold", "hold:0", "hold:60001", "hold:1500@getstatus#1", "poll", "poll:0", "poll:16777216", "poll:500@clrstatus#1",
        "clrstatus-error", "clrstatus-error:0", "clrstatus-error:2@3", "layout:broken", "layout:garbage@2", "no-dfu:1",
        "no-dfu@3", "start:dfuWHATEVER", "start:11", "open:EWHAT", "open:0", "claim", "altsetting:-1",
    };
}

// The parameter is the whole row, so the test has the fault string and its check together.
class GoodFault : public ::testing::TestWithParam<AcceptedFault> {};

TEST_P (GoodFault, SetsItsField)
{
    Faults f;
    std::string error;
    // Fatal on failure, as the check would otherwise look at a Faults that nothing has filled.
    ASSERT_TRUE (parseFault (GetParam().fault, f, error)) << error;
    EXPECT_TRUE (GetParam().check (f)) << GetParam().fault;
    EXPECT_TRUE (error.empty());
}

// The row is a struct, so the suite is given a generator that builds each test name from the fault
// string. Test names must be unique and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Written, GoodFault, ::testing::ValuesIn (goodFaults),
                          [] (const auto& info) { return testCaseName (info.param.fault); });

// The parameter is the refused string itself, so NamedByParameter can name the cases without a
// generator of its own.
class BadFault : public ::testing::TestWithParam<const char*> {};

TEST_P (BadFault, IsRefusedWithAOneLineErrorAndNoChange)
{
    Faults f;
    // A value that is not the default, set beforehand: if a refused fault reset or overwrote the
    // structure, the 9 would be gone, which a fresh Faults could not show.
    f.clrStatusFallbacks = 9;
    std::string error;
    EXPECT_FALSE (parseFault (GetParam(), f, error)) << "'" << GetParam() << "' was accepted";
    EXPECT_EQ (error.find ('\n'), std::string::npos) << error;
    // rfind with position 0 can match only at the start, so this is a prefix test. Together with
    // the next check it fixes the form: bad fault, the text in quotes, a colon, then the reason.
    EXPECT_EQ (error.rfind ("bad fault '", 0), 0u) << error;
    EXPECT_NE (error.find ("': "), std::string::npos) << error;
    EXPECT_EQ (f.clrStatusFallbacks, 9u);
    EXPECT_TRUE (f.unplugAt.empty() && f.stallAt.empty() && f.errorAt.empty() && f.busy.empty() && ! f.startState && f.openErrno == 0);
}

INSTANTIATE_TEST_SUITE_P (Written, BadFault, ::testing::ValuesIn (badFaults), NamedByParameter());

TEST (FaultParsing, ErrorsSayWhatIsWrong)
{
    Faults f;
    std::string error;
    EXPECT_FALSE (parseFault ("unplug@erase#0", f, error));
    // The message quotes the whole fault as written and then says what was expected at the place
    // that went wrong.
    EXPECT_EQ (error, "bad fault 'unplug@erase#0': expected an occurrence number from 1 after '#'");
    EXPECT_FALSE (parseFault ("unplug@frob#2", f, error));
    EXPECT_EQ (error, "bad fault 'unplug@frob#2': unknown request kind 'frob'");
    EXPECT_FALSE (parseFault ("frob", f, error));
    // Only the beginning is compared, because the list of known faults goes on after it and grows
    // with each new fault.
    EXPECT_EQ (error.rfind ("bad fault 'frob': unknown fault 'frob' (known: unplug, ", 0), 0u) << error;
    EXPECT_FALSE (parseFault ("short-status:9", f, error));
    EXPECT_EQ (error, "bad fault 'short-status:9': expected a byte count 0..5 after ':'");
}

TEST (FaultParsing, SeveralFaultsAccumulate)
{
    Faults f;
    std::string error;
    // Commas and blanks both separate faults, alone or together: this list mixes ", " with a
    // single blank and gives three.
    ASSERT_TRUE (parseFaults ("unplug@erase#5, stall@getstatus#2 busy:3", f, error)) << error;
    EXPECT_EQ (f.unplugAt.size(), 1u);
    EXPECT_EQ (f.stallAt.size(), 1u);
    EXPECT_EQ (f.busy.size(), 1u);
    // Parsing adds to what the structure already holds, so the second unplug joins the first
    // instead of replacing it.
    ASSERT_TRUE (parseFault ("unplug@9", f, error));
    EXPECT_EQ (f.unplugAt.size(), 2u);
}

// The good fault stands before the bad one on purpose: a parser that stored each fault as it went
// would leave unplug@3 behind.
TEST (FaultParsing, ABadFaultInAListChangesNothing)
{
    Faults f;
    std::string error;
    EXPECT_FALSE (parseFaults ("unplug@3,frob", f, error));
    EXPECT_TRUE (f.unplugAt.empty());
    // The error names the part that failed, not the whole list.
    EXPECT_NE (error.find ("'frob'"), std::string::npos);
}

TEST (FaultParsing, RequestKindNamesRoundTrip)
{
    for (std::size_t i = 0; i < requestKindCount; ++i)
    {
        const auto kind = static_cast<RequestKind> (i);
        // The result is optional, and an empty one is unequal to every kind, so a name that does
        // not parse back fails here as well.
        EXPECT_EQ (requestKindFromString (toString (kind)), kind) << toString (kind);
    }
    EXPECT_EQ (requestKindFromString ("any"), RequestKind::Any);
    EXPECT_FALSE (requestKindFromString ("nothing"));
}

// Picks the examples out of the help by its layout, so the layout counts: an example line starts
// with four blanks, and at least three blanks part the examples from the explanation.
TEST (FaultParsing, EveryExampleInTheHelpParses)
{
    const auto help = faultHelp();
    std::istringstream lines (help);
    std::string line;
    unsigned examples = 0;
    while (std::getline (lines, line))
    {
        if (line.rfind ("    ", 0) != 0)
            continue;
        // The examples fill the first column, up to the gap before the explanation.
        const auto gap = line.find ("   ", 4);
        // With "    unplug@7   text" the gap is found at 12, so 12 - 4 = 8 characters are taken,
        // exactly "unplug@7". A line without a gap is taken to its end.
        std::istringstream words (line.substr (4, gap == std::string::npos ? std::string::npos : gap - 4));
        std::string word;
        while (words >> word)
        {
            if (word == "unplug@N" || word == "start:STATE")   // placeholders
                continue;
            // A new Faults for each word, so that no example leans on an earlier one.
            Faults f;
            std::string error;
            EXPECT_TRUE (parseFault (word, f, error)) << "help example '" << word << "': " << error;
            ++examples;
        }
    }
    // Guards the loop itself: if the help were laid out differently, no line might match and the
    // test would pass without having parsed anything.
    EXPECT_GE (examples, 20u);
    for (std::size_t i = 0; i < requestKindCount; ++i)
        EXPECT_NE (help.find (toString (static_cast<RequestKind> (i))), std::string::npos) << toString (static_cast<RequestKind> (i));
}

// Builds the readme's table from faultKinds(), so a new or reworded fault fails here until the
// readme follows. The failure message prints the whole expected table, ready to be pasted in.
TEST (FaultParsing, TheModelReadmeListsEveryFaultKindAsTheTableHasIt)
{
    std::string expected = "| fault | examples | what it does |\n|---|---|---|\n";
    for (const auto& kind : faultKinds())
    {
        std::string name = std::string ("`") + kind.name + "`";
        // The alias is a null pointer for a fault that has one name only, and must be tested
        // before it is appended.
        if (kind.alias != nullptr)
            name += std::string (" or `") + kind.alias + "`";

        std::string examples;
        std::istringstream words (kind.examples);
        // Each example gets its own pair of backticks, with a blank before every one but the
        // first.
        for (std::string word; words >> word;)
            examples += (examples.empty() ? "`" : " `") + word + "`";

        std::string help = kind.help;
        // A table row has to stay on one line, while the help text may be broken over several.
        for (auto& c : help)
            if (c == '\n')
                c = ' ';

        expected += "| " + name + " | " + examples + " | " + help + " |\n";
    }

    std::ifstream file (ZENTRAK_MODEL_README);
    ASSERT_TRUE (file) << ZENTRAK_MODEL_README;
    std::ostringstream readme;
    readme << file.rdbuf();
    // Looks for the table as one unbroken block, so the order of the rows and each blank have to
    // match too, not only the words.
    EXPECT_NE (readme.str().find (expected), std::string::npos)
        << ZENTRAK_MODEL_README << " should list the fault kinds as:\n" << expected;
}
