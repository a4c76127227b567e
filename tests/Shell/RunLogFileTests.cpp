#include "DebugLog.h"
#include "platform/Platform.h"
#include "RunLogFile.h"
#include "ScratchFolder.h"
#include "TestCaseName.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    const std::regex timedLine ("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z (.*)$");

    /** The lines of a run's file without their times; a line without a proper time fails the test. */
    juce::StringArray linesOf (const juce::File& file)
    {
        juce::StringArray lines;

        for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString().trimCharactersAtEnd ("\n")))
        {
            std::smatch match;
            const auto text = line.toStdString();
            EXPECT_TRUE (std::regex_match (text, match, timedLine)) << "no time before: " << text;
            lines.add (match.size() > 1 ? juce::String (match[1].str()) : line);
        }

        return lines;
    }

    /** The same lines as linesOf() without the file's first line, the header. */
    juce::StringArray loggedLinesOf (const juce::File& file)
    {
        auto lines = linesOf (file);
        EXPECT_EQ (RunLogFile::headerLine(), lines[0]);
        lines.remove (0);
        return lines;
    }

    int modeOf (const juce::File& file)
    {
        struct stat info {};
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
    }

    /** Milliseconds since 1970 of a time in UTC written as `format` says (the fields year, month,
        day, hour, minute, second, millisecond, as sscanf reads them); -1 when it does not fit. */
    juce::int64 utcMillisecondsOf (const juce::String& text, const char* format)
    {
        std::tm t {};
        int milliseconds = 0;
        if (std::sscanf (text.toRawUTF8(), format, &t.tm_year, &t.tm_mon, &t.tm_mday,
                         &t.tm_hour, &t.tm_min, &t.tm_sec, &milliseconds) != 7)
            return -1;
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        return (juce::int64) ::timegm (&t) * 1000 + milliseconds;
    }

    /** The times at the start of each line of a run's file. */
    juce::Array<juce::int64> lineTimesOf (const juce::File& file)
    {
        juce::Array<juce::int64> times;
        for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString().trimCharactersAtEnd ("\n")))
            times.add (utcMillisecondsOf (line, "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ "));
        return times;
    }

    /** Another time zone than the machine's while the object lives (POSIX zones: no zone files needed). */
    class TimeZone
    {
    public:
        explicit TimeZone (const char* zone)
        {
            if (const auto* current = std::getenv ("TZ"))
                saved = current;
            ::setenv ("TZ", zone, 1);
            ::tzset();
        }

        ~TimeZone()
        {
            if (saved)
                ::setenv ("TZ", saved->c_str(), 1);
            else
                ::unsetenv ("TZ");
            ::tzset();
        }

    private:
        std::optional<std::string> saved;
    };

    /** Another umask while the object lives. */
    class Umask
    {
    public:
        explicit Umask (mode_t mask) : saved (::umask (mask)) {}
        ~Umask()    { ::umask (saved); }

    private:
        const mode_t saved;
    };

    /** Every line in the folder goes to the file while the object lives. */
    struct AttachedFile
    {
        explicit AttachedFile (LogFileSink& file)   { DebugLog::attachFile (&file); }
        ~AttachedFile()                             { DebugLog::attachFile (nullptr); }
    };

    /** The names runs started at these times take first. */
    juce::StringArray namesFor (std::initializer_list<juce::int64> startTimes)
    {
        juce::StringArray names;
        for (auto time : startTimes)
            names.add (RunLogFile::fileNameFor (time));
        return names;
    }

    juce::String usbVersion()
    {
        const auto* v = libusb_get_version();
        return juce::String (v->major) + "." + juce::String (v->minor) + "." + juce::String (v->micro) + "." + juce::String (v->nano);
    }

    //==============================================================================
    /** A folder of the test's own (not yet made), whose "logs" folder takes the runs' files. */
    class RunLogFileTest : public ::testing::Test
    {
    protected:
        void TearDown() override    { folder.deleteRecursively(); }

        juce::StringArray fileNames() const
        {
            juce::StringArray names;
            for (const auto& file : RunLogFile::runFiles (logs))
                names.add (file.getFileName());
            return names;
        }

        /** Empty files of earlier runs, named as runs started at these times name them. */
        void makeEarlierRuns (std::initializer_list<juce::int64> startTimes) const
        {
            ASSERT_TRUE (logs.createDirectory());
            for (auto time : startTimes)
                ASSERT_TRUE (logs.getChildFile (RunLogFile::fileNameFor (time)).replaceWithText ("earlier run\n"));
        }

        const ScratchFolder scratch { "run-log-test" };
        juce::File folder = juce::File (scratch.path()).getChildFile ("folder");
        juce::File logs = folder.getChildFile ("logs");
    };

    class LogToString : public RunLogFileTest
    {
    protected:
        void SetUp() override       { previous = std::cerr.rdbuf (standardError.rdbuf()); }
        void TearDown() override    { std::cerr.rdbuf (previous); RunLogFileTest::TearDown(); }

        std::ostringstream standardError;
        std::streambuf* previous = nullptr;
    };

    /** Standard error as the tests see it: its whole lines, each after `onLine` has seen it. A line
        that `onLine` refuses fails the write, as a full or closed standard error does. */
    class StandardErrorLines : public std::streambuf
    {
    public:
        StandardErrorLines()    { previous = std::cerr.rdbuf (this); }
        ~StandardErrorLines() override  { std::cerr.rdbuf (previous); std::cerr.clear(); }

        std::function<bool (const std::string&)> onLine = [] (const std::string&) { return true; };
        std::vector<std::string> lines;

    protected:
        int overflow (int c) override
        {
            if (c != '\n')
            {
                partial += (char) c;
                return c;
            }

            const auto line = std::exchange (partial, {});
            if (! onLine (line))
                return traits_type::eof();

            lines.push_back (line);
            return c;
        }

    private:
        std::string partial;
        std::streambuf* previous = nullptr;
    };

    constexpr juce::int64 december14 = 1797248405123;   // 2026-12-14 11:40:05.123 UTC
} // namespace

//==============================================================================
TEST_F (LogToString, LinesGoToStandardErrorAsTheyAreAndToTheFileWithTheirTimes)
{
    juce::File file;
    {
        RunLogFile runLog (logs);   // the folder does not exist yet
        AttachedFile attached (runLog);
        file = runLog.getFile();
        DebugLog::write ("INFO : found Zentrak in DFU mode");
        DebugLog::write ("ERROR: claim interface failed: Access denied (insufficient permissions)");
    }
    DebugLog::write ("INFO : after the run");

    const juce::StringArray expected { "INFO : found Zentrak in DFU mode",
                                       "ERROR: claim interface failed: Access denied (insufficient permissions)" };
    EXPECT_EQ (expected.joinIntoString ("\n") + "\nINFO : after the run\n", juce::String (standardError.str()));
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (expected, loggedLinesOf (file));
    EXPECT_EQ (0700, modeOf (logs));
    EXPECT_EQ (0600, modeOf (file));
}

TEST_F (LogToString, TheFirstLineNamesTheProgramTheFirmwareLibusbAndTheSystem)
{
    RunLogFile runLog (logs);
    const auto expected = juce::String ("Zentrak Firmware Updater ") + JUCE_APPLICATION_VERSION_STRING
                        + ", firmware " ZENTRAK_FIRMWARE_VERSION ", libusb " + usbVersion() + ", " + juce::SystemStats::getOperatingSystemName();
    EXPECT_EQ (expected, linesOf (runLog.getFile())[0]);
    EXPECT_TRUE (expected.matchesWildcard ("Zentrak Firmware Updater ?.?.?, firmware " ZENTRAK_FIRMWARE_VERSION ", libusb 1.0.*, Linux*", false)) << expected;
    EXPECT_EQ ("", standardError.str()) << "standard error keeps the design's lines only";
}

// libusb's own lines (here those of its debug level, which every context writes when it ends)
// reach the file and standard error alike, in their place among the program's.
TEST_F (LogToString, LibusbLinesComeInTheirPlaceAmongTheProgramsOwn)
{
    RunLogFile runLog (logs);
    AttachedFile attached (runLog);
    DebugLog::takeLibusbLines();

    DebugLog::write ("INFO : before");
    libusb_context* context = nullptr;
    ASSERT_EQ (0, libusb_init (&context));
    libusb_set_option (context, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_DEBUG);
    libusb_exit (context);
    DebugLog::write ("INFO : after");

    const auto lines = loggedLinesOf (runLog.getFile());
    int exitLine = -1;
    for (int i = 0; i < lines.size() && exitLine < 0; ++i)
        exitLine = lines[i].contains ("libusb: debug [libusb_exit]") ? i : -1;

    ASSERT_GT (exitLine, 0) << lines.joinIntoString ("\n");
    EXPECT_EQ (juce::String ("INFO : before"), lines[0]);
    EXPECT_EQ (juce::String ("INFO : after"), lines[lines.size() - 1]);
    EXPECT_EQ (lines.joinIntoString ("\n") + "\n", juce::String (standardError.str()));
}

TEST_F (LogToString, AFolderThatCannotBeMadeLeavesStandardErrorAlone)
{
    ASSERT_TRUE (folder.replaceWithText ("a file where the folder should be"));
    {
        RunLogFile runLog (logs);
        AttachedFile attached (runLog);
        EXPECT_FALSE (runLog.getFile().exists());
        DebugLog::write ("INFO : found Zentrak in DFU mode");
    }
    EXPECT_EQ ("INFO : found Zentrak in DFU mode\n", standardError.str());
}

// A zone far from UTC on either side, so that a local hour, minute or date in a name or a line
// shows; each time lies between readings of the clock taken before and after its line.
TEST_F (RunLogFileTest, NamesAndLineTimesAreTheClocksTimeInUtcWhateverTheLocalZone)
{
    for (const auto* zone : { "<+0545>-5:45", "<-10>10" })
    {
        SCOPED_TRACE (zone);
        const TimeZone inZone (zone);
        EXPECT_EQ (juce::String ("run-2026-12-14_11-40-05.123Z.log"), RunLogFile::fileNameFor (december14));

        juce::Array<juce::int64> before { juce::Time::currentTimeMillis() };
        RunLogFile runLog (logs.getNonexistentChildFile ("zone", ""));   // named by the clock, the header its first line
        juce::Array<juce::int64> after { juce::Time::currentTimeMillis() };

        for (const auto* line : { "INFO : found Zentrak in DFU mode", "INFO : erasing" })
        {
            before.add (juce::Time::currentTimeMillis());
            runLog.write (line);
            after.add (juce::Time::currentTimeMillis());
        }

        const auto name = runLog.getFile().getFileName();
        const auto started = utcMillisecondsOf (name, "run-%4d-%2d-%2d_%2d-%2d-%2d.%3dZ.log");
        EXPECT_TRUE (before[0] <= started && started <= after[0]) << name << " not within " << before[0] << ".." << after[0];

        const auto times = lineTimesOf (runLog.getFile());
        ASSERT_EQ (before.size(), times.size());
        for (int i = 0; i < times.size(); ++i)
            EXPECT_TRUE (before[i] <= times[i] && times[i] <= after[i])
                << "line " << i << " at " << times[i] << " not within " << before[i] << ".." << after[i];
    }
}

// The folder and the file are their owner's alone even where the umask would let everyone in.
TEST_F (RunLogFileTest, FolderAndFileAreTheOwnersAloneUnderAnOpenUmask)
{
    const Umask open (0);
    RunLogFile runLog (logs);
    EXPECT_EQ (0700, modeOf (logs));
    EXPECT_EQ (0600, modeOf (runLog.getFile()));
}

// A folder of the program's own that others may read (made by an earlier version, or by hand) is
// made the owner's alone again: its runs' logs name the user's machine and devices.
TEST_F (RunLogFileTest, AFolderOfItsOwnOpenToOthersIsMadeTheOwnersAlone)
{
    ASSERT_TRUE (logs.createDirectory());
    ASSERT_EQ (0, ::chmod (logs.getFullPathName().toRawUTF8(), 0755));

    RunLogFile runLog (logs);

    EXPECT_EQ (0700, modeOf (logs));
    EXPECT_EQ (0600, modeOf (runLog.getFile()));
}

// Runs started together on a fresh account make the same missing folders at once: a folder that
// another run made a moment earlier is no failure, and every run keeps its log.
TEST_F (RunLogFileTest, RunsStartedTogetherUnderMissingFoldersEachKeepTheirLog)
{
    constexpr int runs = 8;

    for (int attempt = 0; attempt < 20; ++attempt)
    {
        const auto nested = folder.getChildFile ("attempt-" + juce::String (attempt)).getChildFile (".local/state/zentrak/logs");
        std::promise<void> start;
        std::shared_future<void> started (start.get_future());
        std::vector<std::future<bool>> made;

        for (int i = 0; i < runs; ++i)
            made.push_back (std::async (std::launch::async, [&] { started.wait(); return Platform::LogFile::makeFolder (nested); }));

        start.set_value();

        for (auto& result : made)
            ASSERT_TRUE (result.get()) << "a run could not make " << nested.getFullPathName() << " (attempt " << attempt << ")";
    }
}

TEST_F (RunLogFileTest, AFileWhereTheFolderShouldBeIsLeftAsItIs)
{
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (logs.replaceWithText ("the user's own"));
    ::chmod (logs.getFullPathName().toRawUTF8(), 0644);

    RunLogFile runLog (logs);
    runLog.write ("INFO : found Zentrak in DFU mode");

    EXPECT_FALSE (runLog.getFile().exists());
    EXPECT_EQ (0644, modeOf (logs));
    EXPECT_EQ (juce::String ("the user's own"), logs.loadFileAsString());
}

// A line that standard error refuses is dropped there; the next line goes out, and the file has both.
TEST_F (RunLogFileTest, AfterARefusedLineStandardErrorTakesTheNext)
{
    StandardErrorLines standardError;
    standardError.onLine = [] (const std::string& line) { return line != "INFO : refused"; };
    RunLogFile runLog (logs);
    AttachedFile attached (runLog);

    DebugLog::write ("INFO : refused");
    DebugLog::write ("INFO : next");

    EXPECT_EQ (std::vector<std::string> { "INFO : next" }, standardError.lines);
    EXPECT_EQ (juce::StringArray ({ "INFO : refused", "INFO : next" }), loggedLinesOf (runLog.getFile()));
}

//==============================================================================
namespace
{
    /** Lines that reach the file and standard error, in the order they reach them. While the first
        line is being written to either, another thread logs the second line, and the writer waits
        (a quarter of a second at most) for that thread to be done: a second line that gets into
        either before the first is in both shows in the order of the transcript. */
    class Overtaking
    {
    public:
        ~Overtaking()
        {
            if (second.joinable())
                second.join();
        }

        void reached (const char* where, const std::string& line)
        {
            if (line == first)
            {
                std::call_once (started, [this] { second = std::thread ([this] { DebugLog::write (secondLine); done.set_value(); }); });
                secondDone.wait_for (std::chrono::milliseconds (250));
            }

            const std::lock_guard<std::mutex> lock (transcriptLock);
            transcript.push_back (where + line);
        }

        std::vector<std::string> finished()
        {
            second.join();
            return transcript;
        }

        static constexpr const char* first = "INFO : first";
        static constexpr const char* secondLine = "INFO : second";

    private:
        std::once_flag started;
        std::promise<void> done;
        std::shared_future<void> secondDone = done.get_future().share();
        std::thread second;
        std::mutex transcriptLock;
        std::vector<std::string> transcript;
    };

    struct TranscribedFile final : LogFileSink
    {
        explicit TranscribedFile (Overtaking& o) : overtaking (o) {}
        void write (const juce::String& line) override    { overtaking.reached ("file: ", line.toStdString()); }
        Overtaking& overtaking;
    };
} // namespace

// A line is in the file and on standard error before another thread's line gets into either, so the
// two always have the same lines in the same order.
TEST (DebugLogOrder, ALineIsInBothBeforeTheNextGetsIntoEither)
{
    Overtaking overtaking;
    StandardErrorLines standardError;
    standardError.onLine = [&] (const std::string& line) { overtaking.reached ("standard error: ", line); return true; };
    TranscribedFile file (overtaking);
    AttachedFile attached (file);

    DebugLog::write (Overtaking::first);

    const std::vector<std::string> expected { "file: INFO : first", "standard error: INFO : first",
                                              "file: INFO : second", "standard error: INFO : second" };
    EXPECT_EQ (expected, overtaking.finished());
}

//==============================================================================
//==============================================================================
TEST (RunLogFileName, IsTheStartTimeInUtcAndSortsInTheOrderOfStarting)
{
    const struct { juce::int64 time; const char* name; } cases[] = {
        { 0, "run-1970-01-01_00-00-00.000Z.log" },
        { 951868799999, "run-2000-02-29_23-59-59.999Z.log" },
        { december14, "run-2026-12-14_11-40-05.123Z.log" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (juce::String (c.name), RunLogFile::fileNameFor (c.time)) << c.time;

    // Around a day's end, a month's and a year's: a name never sorts before an earlier one's.
    for (juce::int64 time = 1798761599000; time < 1798761601000; time += 7)
        ASSERT_LT (RunLogFile::fileNameFor (time), RunLogFile::fileNameFor (time + 7)) << time;
}

TEST_F (RunLogFileTest, KeepsTheNewestRunsOnly)
{
    makeEarlierRuns ({ 1767261600000, 1767261601000, 1767344400000, 1770019200000, 1772348400000, 1772348400500 });
    ASSERT_TRUE (logs.getChildFile ("notes.txt").replaceWithText ("not a log"));

    RunLogFile runLog (logs, december14);

    const auto expected = namesFor ({ 1767344400000, 1770019200000, 1772348400000, 1772348400500, december14 });
    ASSERT_EQ (RunLogFile::runsKept, expected.size());
    EXPECT_EQ (expected, fileNames()) << fileNames().joinIntoString (" ").toStdString();
    EXPECT_TRUE (logs.getChildFile ("notes.txt").existsAsFile());
}

// After the clock was set back, a new run's name sorts before those of earlier runs.
TEST_F (RunLogFileTest, NeverDeletesItsOwnFile)
{
    makeEarlierRuns ({ december14 + 1000, december14 + 2000, december14 + 3000, december14 + 4000, december14 + 5000 });

    RunLogFile runLog (logs, december14);
    runLog.write ("INFO : found Zentrak in DFU mode");

    EXPECT_EQ (RunLogFile::fileNameFor (december14), runLog.getFile().getFileName());
    EXPECT_EQ (juce::StringArray ({ "INFO : found Zentrak in DFU mode" }), loggedLinesOf (runLog.getFile()));
    EXPECT_EQ (namesFor ({ december14, december14 + 2000, december14 + 3000, december14 + 4000, december14 + 5000 }),
               fileNames()) << fileNames().joinIntoString (" ").toStdString();
}

TEST_F (RunLogFileTest, NeverDeletesTheFileOfARunThatIsStillGoing)
{
    RunLogFile stillGoing (logs, december14);
    makeEarlierRuns ({ december14 + 1000, december14 + 2000, december14 + 3000, december14 + 4000, december14 + 5000 });

    RunLogFile newest (logs, december14 + 6000);
    stillGoing.write ("INFO : still updating");

    EXPECT_TRUE (stillGoing.getFile().existsAsFile());
    EXPECT_EQ (juce::StringArray ({ "INFO : still updating" }), loggedLinesOf (stillGoing.getFile()));
    EXPECT_FALSE (logs.getChildFile (RunLogFile::fileNameFor (december14 + 1000)).exists()) << "the oldest file of a run that has ended goes";
}

TEST_F (RunLogFileTest, TwoRunsStartedTogetherKeepTwoFiles)
{
    RunLogFile first (logs, december14);
    RunLogFile second (logs, december14);
    first.write ("INFO : first run");
    second.write ("INFO : second run");

    ASSERT_TRUE (first.getFile().existsAsFile());
    ASSERT_TRUE (second.getFile().existsAsFile());
    EXPECT_NE (first.getFile(), second.getFile());
    EXPECT_EQ (juce::StringArray ({ "INFO : first run" }), loggedLinesOf (first.getFile()));
    EXPECT_EQ (juce::StringArray ({ "INFO : second run" }), loggedLinesOf (second.getFile()));
    EXPECT_LT (first.getFile().getFileName(), second.getFile().getFileName());
}

//==============================================================================
namespace
{
    /** What stands at the name a run would take first, and where it points. */
    struct Obstacle
    {
        const char* what;
        bool isLink;
        bool targetExists;
    };

    std::ostream& operator<< (std::ostream& out, const Obstacle& o)    { return out << o.what; }

    const Obstacle obstacles[] = {
        { "a link to nothing", true, false },
        { "a link to a file", true, true },
        { "a file", false, true },
    };

    class SomethingAtTheName : public RunLogFileTest,
                               public ::testing::WithParamInterface<Obstacle> {};
} // namespace

TEST_P (SomethingAtTheName, IsLeftAloneAndANewFileIsMadeInTheFolder)
{
    const auto& o = GetParam();
    const auto outside = folder.getChildFile ("outside.txt");
    const auto atTheName = logs.getChildFile (RunLogFile::fileNameFor (december14));
    ASSERT_TRUE (logs.createDirectory());

    if (o.targetExists)
    {
        ASSERT_TRUE ((o.isLink ? outside : atTheName).replaceWithText ("not the log's"));
    }
    if (o.isLink)
    {
        ASSERT_EQ (0, ::symlink (outside.getFullPathName().toRawUTF8(), atTheName.getFullPathName().toRawUTF8()));
    }

    RunLogFile runLog (logs, december14);
    runLog.write ("INFO : found Zentrak in DFU mode");

    const auto file = runLog.getFile();
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (logs, file.getParentDirectory());
    EXPECT_FALSE (file.isSymbolicLink());
    EXPECT_NE (atTheName.getFileName(), file.getFileName());
    EXPECT_EQ (0600, modeOf (file));
    EXPECT_EQ (juce::StringArray ({ "INFO : found Zentrak in DFU mode" }), loggedLinesOf (file));

    EXPECT_EQ (o.targetExists, (o.isLink ? outside : atTheName).existsAsFile());
    if (o.targetExists)
    {
        EXPECT_EQ (juce::String ("not the log's"), (o.isLink ? outside : atTheName).loadFileAsString());
    }
    EXPECT_EQ (o.isLink, atTheName.isSymbolicLink());
}

INSTANTIATE_TEST_SUITE_P (AtTheName, SomethingAtTheName, ::testing::ValuesIn (obstacles), NamedByParameter());

//==============================================================================
namespace
{
    /** A child process that starts as the program does: `arrange` leaves its standard streams (and
        limits) as a launcher would, then the process is prepared as the program prepares itself.
        Returns the child's id, and 0 in the child. */
    pid_t forkStartedAsTheProgram (void (*arrange)())
    {
        std::cout.flush();
        const auto child = ::fork();

        if (child == 0)
        {
            arrange();
            Platform::prepareProcess();
        }

        return child;
    }

    /** How a forked run ended (its wait status), or nothing when it had not ended within half a
        minute: then it is killed. */
    std::optional<int> statusOf (pid_t child)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        int status = 0;

        while (::waitpid (child, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                ::kill (child, SIGKILL);
                ::waitpid (child, &status, 0);
                return std::nullopt;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        return status;
    }

    /** A state of standard error in which a run is started, and how that run ends. */
    struct StandardErrorCase
    {
        const char* what;
        void (*makeStandardError)();
        bool killed;   // SIGKILL after the last line; otherwise _exit(0), so nothing is flushed at exit
    };

    std::ostream& operator<< (std::ostream& out, const StandardErrorCase& c)    { return out << c.what; }

    /** A pipe that nobody reads, filled; a write to it blocks unless `nonBlocking`. */
    void fullPipe (bool nonBlocking)
    {
        int ends[2];
        if (::pipe (ends) != 0)
            ::_exit (90);
        ::fcntl (ends[1], F_SETFL, O_NONBLOCK);
        const char block[4096] = {};
        while (::write (ends[1], block, sizeof (block)) > 0) {}
        ::fcntl (ends[1], F_SETFL, nonBlocking ? O_NONBLOCK : 0);
        ::dup2 (ends[1], STDERR_FILENO);   // nobody reads ends[0]
    }

    void fullPipe()             { fullPipe (true); }
    void fullBlockingPipe()     { fullPipe (false); }

    void deviceFull()
    {
        const int fd = ::open ("/dev/full", O_WRONLY);
        if (fd < 0)
            ::_exit (91);
        ::dup2 (fd, STDERR_FILENO);
        ::close (fd);
    }

    void closed()
    {
        ::close (STDERR_FILENO);
    }

    void pipeWithoutReader()
    {
        int ends[2];
        if (::pipe (ends) != 0)
            ::_exit (92);
        ::close (ends[0]);
        ::signal (SIGPIPE, SIG_DFL);   // as in a terminal: the program itself must not die of it
        ::dup2 (ends[1], STDERR_FILENO);
    }

    void asItIs() {}

    const StandardErrorCase standardErrorCases[] = {
        { "a full pipe", fullPipe, false },
        { "a full pipe that blocks", fullBlockingPipe, false },
        { "/dev/full", deviceFull, false },
        { "closed", closed, false },
        { "a pipe whose reader has gone", pipeWithoutReader, false },
        { "a full pipe, the run killed", fullPipe, true },
        { "as it is, the run killed", asItIs, true },
    };

    class StandardErrorState : public RunLogFileTest,
                               public ::testing::WithParamInterface<StandardErrorCase> {};
} // namespace

TEST_P (StandardErrorState, TheFileHoldsEveryLineOnce)
{
    juce::StringArray expected;
    for (int i = 1; i <= 300; ++i)
        expected.add ("INFO : programming line " + juce::String (i));

    const auto child = forkStartedAsTheProgram (GetParam().makeStandardError);
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        RunLogFile runLog (logs);
        DebugLog::attachFile (&runLog);
        for (const auto& line : expected)
            DebugLog::write (line);
        if (GetParam().killed)
            ::raise (SIGKILL);
        ::_exit (0);
    }

    const auto status = statusOf (child);
    ASSERT_TRUE (status.has_value()) << "the run stalled";
    if (GetParam().killed)
        EXPECT_TRUE (WIFSIGNALED (*status) && WTERMSIG (*status) == SIGKILL) << *status;
    else
        EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << "the run ended with " << *status;

    const auto files = RunLogFile::runFiles (logs);
    ASSERT_EQ (1, files.size());
    EXPECT_EQ (expected, loggedLinesOf (files[0]));
}

INSTANTIATE_TEST_SUITE_P (States, StandardErrorState, ::testing::ValuesIn (standardErrorCases), NamedByParameter());

namespace
{
    /** A standard error that fails a write: the write fails, and the stream stays failed unless
        the log clears it. */
    struct FailingStandardError
    {
        const char* what;
        void (*makeStandardError)();
    };

    std::ostream& operator<< (std::ostream& out, const FailingStandardError& c)    { return out << c.what; }

    const FailingStandardError failingStandardErrors[] = {
        { "/dev/full", deviceFull },
        { "a pipe whose reader has gone", pipeWithoutReader },
    };

    class FailedStandardError : public ::testing::TestWithParam<FailingStandardError> {};
} // namespace

TEST_P (FailedStandardError, TakesTheNextLineWhenItCanAgain)
{
    int ends[2];
    ASSERT_EQ (0, ::pipe (ends));
    const auto child = forkStartedAsTheProgram (GetParam().makeStandardError);
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        DebugLog::write ("INFO : lost");
        ::dup2 (ends[1], STDERR_FILENO);
        DebugLog::write ("INFO : found Zentrak in DFU mode");
        ::_exit (0);
    }

    ::close (ends[1]);
    const auto status = statusOf (child);
    std::string received;
    char buffer[256];
    for (ssize_t n; (n = ::read (ends[0], buffer, sizeof (buffer))) > 0;)
        received.append (buffer, (size_t) n);
    ::close (ends[0]);

    ASSERT_TRUE (status.has_value()) << "the run stalled";
    EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << "the run ended with " << *status;
    EXPECT_EQ ("INFO : found Zentrak in DFU mode\n", received);
}

INSTANTIATE_TEST_SUITE_P (States, FailedStandardError, ::testing::ValuesIn (failingStandardErrors), NamedByParameter());

TEST_F (RunLogFileTest, AFileSizeLimitEndsTheFileNotTheRun)
{
    // A limit set by the shell or a service (ulimit -f): a write past it raises SIGXFSZ, whose
    // default action ends the process, mid-erase as likely as not.
    const auto child = forkStartedAsTheProgram ([]
    {
        const rlimit limit { 2048, 2048 };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        ::signal (SIGXFSZ, SIG_DFL);
        ::close (STDERR_FILENO);
    });
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        RunLogFile runLog (logs);
        DebugLog::attachFile (&runLog);
        for (int i = 1; i <= 300; ++i)
            DebugLog::write ("INFO : programming line " + juce::String (i));
        ::_exit (0);
    }

    const auto status = statusOf (child);
    ASSERT_TRUE (status.has_value()) << "the run stalled";
    EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << "the run ended with " << *status;

    const auto files = RunLogFile::runFiles (logs);
    ASSERT_EQ (1, files.size());
    EXPECT_EQ (2048, files[0].getSize());
}

//==============================================================================
TEST (RunLogFileFolder, FollowsXdgStateHomeWhenAbsolute)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const struct { const char* stateHome; juce::File expected; } cases[] = {
        { "/var/tmp/state", juce::File ("/var/tmp/state/zentrak-firmware-updater") },
        { "", home.getChildFile (".local/state/zentrak-firmware-updater") },
        { "relative/state", home.getChildFile (".local/state/zentrak-firmware-updater") },
    };
    const auto saved = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    for (const auto& c : cases)
    {
        setenv ("XDG_STATE_HOME", c.stateHome, 1);
        EXPECT_EQ (c.expected, RunLogFile::defaultFolder()) << "XDG_STATE_HOME=" << c.stateHome;
    }
    setenv ("XDG_STATE_HOME", saved.toRawUTF8(), 1);
}

//==============================================================================
namespace
{
    /** What stands at the log folder's name that is not this user's own folder, and what it leaves there. */
    struct NotOurFolder
    {
        const char* what;
        bool needsRoot;
        void (*make) (const juce::File& logs, const juce::File& elsewhere);
    };

    std::ostream& operator<< (std::ostream& out, const NotOurFolder& c)    { return out << c.what; }

    const NotOurFolder notOurFolders[] = {
        { "a link to another folder", false, [] (const juce::File& logs, const juce::File& elsewhere)
          { ASSERT_EQ (0, ::symlink (elsewhere.getFullPathName().toRawUTF8(), logs.getFullPathName().toRawUTF8())); } },
        { "another user's folder", true, [] (const juce::File& logs, const juce::File& elsewhere)
          {
              ASSERT_EQ (0, ::rename (elsewhere.getFullPathName().toRawUTF8(), logs.getFullPathName().toRawUTF8()));
              ASSERT_EQ (0, ::chown (logs.getFullPathName().toRawUTF8(), 65534, 65534));
          } },
    };

    class NotOurFolderAtTheName : public RunLogFileTest,
                                  public ::testing::WithParamInterface<NotOurFolder> {};
} // namespace

// Six files named as runs name theirs, where a run keeps five: none goes, the mode stays, no file is made.
TEST_P (NotOurFolderAtTheName, IsLeftAsItIsWithWhatItHolds)
{
    if (GetParam().needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "making another user's folder needs root";

    const auto elsewhere = folder.getChildFile ("docs");
    const auto names = namesFor ({ december14 - 6000, december14 - 5000, december14 - 4000,
                                   december14 - 3000, december14 - 2000, december14 - 1000 });
    ASSERT_TRUE (elsewhere.createDirectory());
    for (const auto& name : names)
        ASSERT_TRUE (elsewhere.getChildFile (name).replaceWithText ("the user's own"));
    ASSERT_EQ (0, ::chmod (elsewhere.getFullPathName().toRawUTF8(), 0755));
    GetParam().make (logs, elsewhere);
    const auto held = logs.isSymbolicLink() ? elsewhere : logs;

    RunLogFile runLog (logs, december14);
    runLog.write ("INFO : found Zentrak in DFU mode");

    EXPECT_FALSE (runLog.getFile().exists()) << runLog.getFile().getFullPathName();
    EXPECT_EQ (0755, modeOf (held));
    juce::StringArray left;
    for (const auto& file : held.findChildFiles (juce::File::findFilesAndDirectories, false))
        left.add (file.getFileName());
    left.sort (false);
    EXPECT_EQ (names, left) << left.joinIntoString (" ").toStdString();
}

INSTANTIATE_TEST_SUITE_P (AtTheFoldersName, NotOurFolderAtTheName, ::testing::ValuesIn (notOurFolders), NamedByParameter());

// Only what a run names its file is a run's file: names that merely match run-*.log, and a link
// named as a run, are never deleted (nor what the link points to), however old they look.
TEST_F (RunLogFileTest, KeepsTheNewestRunsAndDeletesNothingElse)
{
    const juce::StringArray notRuns {
        "run-1970-01-01_00-00-00.000Z-copy.log", "run-1970-02-30_00-00-00.000Z.log", "run-1970-13-01_00-00-00.000Z.log",
        "run-1971-01-01T00-00-00.000Z.log", "run-1971-01-01_00-00-00.000z.log", "run-1971-01-01_00-00-00.000Z_1.log",
        "run-1971-01-01_00-00-00.000Z_02.log", "run-1971-01-01_00-00-00.000Z_101.log", "run-1971-01-01_00-00-00.00Z.log",
        "run-notes.log" };
    const auto linkName = RunLogFile::fileNameFor (0);
    const auto outside = folder.getChildFile ("outside.txt");

    makeEarlierRuns ({ 1767261600000, 1767344400000, 1770019200000, 1772348400000 });
    const auto secondOfFirst = RunLogFile::fileNameFor (1767261600000).replace (".log", "_2.log");
    const auto secondOfLast = RunLogFile::fileNameFor (1772348400000).replace (".log", "_100.log");
    for (const auto& name : juce::StringArray { secondOfFirst, secondOfLast })
        ASSERT_TRUE (logs.getChildFile (name).replaceWithText ("earlier run\n"));
    for (const auto& name : notRuns)
        ASSERT_TRUE (logs.getChildFile (name).replaceWithText ("not a run's"));
    ASSERT_TRUE (outside.replaceWithText ("not the log's"));
    ASSERT_EQ (0, ::symlink (outside.getFullPathName().toRawUTF8(), logs.getChildFile (linkName).getFullPathName().toRawUTF8()));

    RunLogFile runLog (logs, december14);

    // Of the six earlier runs (two of them second runs of their millisecond) the two oldest go.
    juce::StringArray expected { RunLogFile::fileNameFor (1767344400000), RunLogFile::fileNameFor (1770019200000),
                                 RunLogFile::fileNameFor (1772348400000), secondOfLast, RunLogFile::fileNameFor (december14) };
    EXPECT_EQ (expected, fileNames()) << fileNames().joinIntoString (" ").toStdString();
    for (const auto& name : notRuns)
        EXPECT_EQ (juce::String ("not a run's"), logs.getChildFile (name).loadFileAsString()) << name;
    EXPECT_TRUE (logs.getChildFile (linkName).isSymbolicLink()) << "the link named as a run went";
    EXPECT_EQ (juce::String ("not the log's"), outside.loadFileAsString());
}

// What is named as a run but is no file (a FIFO, a folder) is neither deleted nor counted among
// the runs kept: the oldest real runs go, as many as without it.
TEST_F (RunLogFileTest, WhatIsNamedAsARunButIsNoFileStaysAndCountsForNothing)
{
    const auto fifo = logs.getChildFile (RunLogFile::fileNameFor (0));
    const auto subfolder = logs.getChildFile (RunLogFile::fileNameFor (1000));

    makeEarlierRuns ({ december14 - 6000, december14 - 5000, december14 - 4000, december14 - 3000, december14 - 2000 });
    ASSERT_EQ (0, ::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600));
    ASSERT_TRUE (subfolder.createDirectory());

    RunLogFile runLog (logs, december14);

    juce::StringArray expected;
    for (auto time : { december14 - 5000, december14 - 4000, december14 - 3000, december14 - 2000, december14 })
        expected.add (RunLogFile::fileNameFor (time));
    EXPECT_EQ (expected, fileNames()) << fileNames().joinIntoString (" ").toStdString();
    struct stat info {};
    EXPECT_TRUE (::lstat (fifo.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode)) << "the FIFO went";
    EXPECT_TRUE (subfolder.isDirectory()) << "the folder went";
}

//==============================================================================
namespace
{
    /** Where a run's file cannot take a line. `arrange` runs in a child process, the folder's
        earlier runs already made; it returns false when it cannot make the state. */
    struct UnwritableDisk
    {
        const char* what;
        bool needsRoot;
        bool (*arrange) (const juce::File& logs);
    };

    std::ostream& operator<< (std::ostream& out, const UnwritableDisk& c)    { return out << c.what; }

    /** Empty files of earlier runs, at the times runs start at in these tests. */
    const std::initializer_list<juce::int64> earlierStarts { december14 - 5000, december14 - 4000, december14 - 3000,
                                                            december14 - 2000, december14 - 1000 };

    bool makeRuns (const juce::File& logs)
    {
        for (auto time : earlierStarts)
            if (! logs.getChildFile (RunLogFile::fileNameFor (time)).replaceWithText ("earlier run\n"))
                return false;
        return true;
    }

    const UnwritableDisk unwritableDisks[] = {
        // A filesystem of its own in a mount namespace of the child's own: it goes with the child.
        { "a full filesystem", true, [] (const juce::File& logs)
          {
              const auto path = logs.getFullPathName().toRawUTF8();
              if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                  || ::mount ("tmpfs", path, "tmpfs", 0, "size=64k,mode=0700") != 0 || ! makeRuns (logs))
                  return false;

              const int filler = ::open (logs.getChildFile ("filler").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0600);
              const char block[512] = {};
              while (filler >= 0 && ::write (filler, block, sizeof (block)) > 0) {}
              return filler >= 0 && errno == ENOSPC;
          } },
        { "a file size limit of 0 bytes", false, [] (const juce::File& logs)
          {
              rlimit limit {};
              ::getrlimit (RLIMIT_FSIZE, &limit);
              limit.rlim_cur = 0;   // the hard limit stays, so that the report can be written afterwards
              return makeRuns (logs) && ::setrlimit (RLIMIT_FSIZE, &limit) == 0;
          } },
    };

    class FileCannotBeWritten : public RunLogFileTest,
                                public ::testing::WithParamInterface<UnwritableDisk> {};
} // namespace

// Five runs, as many as the folder keeps: each leaves no file, and the earlier runs' files all stay.
TEST_P (FileCannotBeWritten, NoEarlierRunsFileGoes)
{
    if (GetParam().needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "mounting a filesystem needs root";

    ASSERT_TRUE (logs.createDirectory());
    ::chmod (logs.getFullPathName().toRawUTF8(), 0700);
    const auto report = folder.getChildFile ("left.txt");
    const auto child = forkStartedAsTheProgram ([] {});
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        if (! GetParam().arrange (logs))
            ::_exit (93);

        juce::StringArray left;
        for (int run = 0; run < RunLogFile::runsKept; ++run)
        {
            RunLogFile runLog (logs, december14 + run * 1000);
            runLog.write ("INFO : found Zentrak in DFU mode");
            if (runLog.getFile().exists())
                left.add ("this run's " + runLog.getFile().getFileName());
        }
        for (const auto& file : RunLogFile::runFiles (logs))
            left.add (file.getFileName());
        rlimit limit {};
        ::getrlimit (RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit (RLIMIT_FSIZE, &limit);
        ::_exit (report.replaceWithText (left.joinIntoString ("\n"), false, false, "\n") ? 0 : 94);
    }

    const auto status = statusOf (child);
    ASSERT_TRUE (status.has_value()) << "the runs stalled";
    ASSERT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << "the runs ended with " << *status;

    juce::StringArray expected;
    for (auto time : earlierStarts)
        expected.add (RunLogFile::fileNameFor (time));
    EXPECT_EQ (expected.joinIntoString ("\n"), report.loadFileAsString());
}

INSTANTIATE_TEST_SUITE_P (Disks, FileCannotBeWritten, ::testing::ValuesIn (unwritableDisks), NamedByParameter());

//==============================================================================
// The base directory rules ignore a relative XDG_STATE_HOME; a home that is empty or relative
// (`HOME= `, `HOME=~`) is the account's, never the root folder's or the current folder's.
TEST (RunLogFileFolder, TakesTheAccountsHomeWhenHomeIsNotAnAbsolutePath)
{
    const auto* account = ::getpwuid (::getuid());
    ASSERT_NE (nullptr, account);
    const auto accountsFolder = juce::File (account->pw_dir).getChildFile (".local/state/zentrak-firmware-updater");
    const struct { const char* home; const char* stateHome; juce::File expected; } cases[] = {
        { "", "", accountsFolder },
        { "", "relative/state", accountsFolder },
        { "relative/home", "", accountsFolder },
        // A launcher expands no tilde: a home of "~" is not one.
        { "~", "", accountsFolder },
        { "~/home", "", accountsFolder },
        { "", "~/state", accountsFolder },
        { "relative/home", "~/state", accountsFolder },
        { "/var/tmp/home", "", juce::File ("/var/tmp/home/.local/state/zentrak-firmware-updater") },
        { "", "/var/tmp/state", juce::File ("/var/tmp/state/zentrak-firmware-updater") },
    };
    const auto savedHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    const auto savedStateHome = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    for (const auto& c : cases)
    {
        setenv ("HOME", c.home, 1);
        setenv ("XDG_STATE_HOME", c.stateHome, 1);
        EXPECT_EQ (c.expected, RunLogFile::defaultFolder()) << "HOME=" << c.home << " XDG_STATE_HOME=" << c.stateHome;
    }
    setenv ("HOME", savedHome.toRawUTF8(), 1);
    setenv ("XDG_STATE_HOME", savedStateHome.toRawUTF8(), 1);
}
