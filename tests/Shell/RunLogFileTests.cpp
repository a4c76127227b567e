#include "RunLogFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

namespace
{
    /** A scratch folder, and std::cerr captured into a string while the test runs. */
    class RunLogFileTest : public ::testing::Test
    {
    protected:
        void SetUp() override       { previous = std::cerr.rdbuf (standardError.rdbuf()); }
        void TearDown() override    { std::cerr.rdbuf (previous); folder.deleteRecursively(); }

        juce::StringArray fileNames() const
        {
            juce::StringArray names;
            for (const auto& file : RunLogFile::runFiles (folder.getChildFile ("logs")))
                names.add (file.getFileName());
            return names;
        }

        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("run-log-test", "");
        std::ostringstream standardError;
        std::streambuf* previous = nullptr;
    };
}

TEST_F (RunLogFileTest, LinesGoToStandardErrorAndToTheFileAlike)
{
    juce::File file;
    {
        RunLogFile runLog (folder.getChildFile ("logs"));   // the folder does not exist yet
        file = runLog.getFile();
        juce::Logger::outputDebugString ("INFO : found Zentrak in DFU mode");
        juce::Logger::outputDebugString ("ERROR: claim interface failed: Access denied (insufficient permissions)");
    }
    juce::Logger::outputDebugString ("INFO : after the run");

    const std::string expected = "INFO : found Zentrak in DFU mode\n"
                                 "ERROR: claim interface failed: Access denied (insufficient permissions)\n";
    EXPECT_EQ (expected + "INFO : after the run\n", standardError.str());
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (expected, file.loadFileAsString().toStdString());
    EXPECT_TRUE (file.getFileName().matchesWildcard ("run-\?\?\?\?-\?\?-\?\?_\?\?-\?\?-\?\?.\?\?\?.log", false)) << file.getFileName();
}

TEST_F (RunLogFileTest, KeepsTheNewestRunsOnly)
{
    const auto logs = folder.getChildFile ("logs");
    ASSERT_TRUE (logs.createDirectory());
    for (const auto* old : { "run-2026-01-01_10-00-00.000.log", "run-2026-01-01_10-00-01.000.log",
                             "run-2026-01-02_09-00-00.000.log", "run-2026-02-01_08-00-00.000.log",
                             "run-2026-03-01_07-00-00.000.log", "run-2026-03-01_07-00-00.500.log" })
        ASSERT_TRUE (logs.getChildFile (old).replaceWithText ("earlier run\n"));
    ASSERT_TRUE (logs.getChildFile ("notes.txt").replaceWithText ("not a log"));

    RunLogFile runLog (logs);

    const juce::StringArray expected { "run-2026-01-02_09-00-00.000.log", "run-2026-02-01_08-00-00.000.log",
                                       "run-2026-03-01_07-00-00.000.log", "run-2026-03-01_07-00-00.500.log",
                                       runLog.getFile().getFileName() };
    ASSERT_EQ (RunLogFile::runsKept, expected.size());
    EXPECT_EQ (expected, fileNames()) << fileNames().joinIntoString (" ").toStdString();
    EXPECT_TRUE (logs.getChildFile ("notes.txt").existsAsFile());
}

TEST_F (RunLogFileTest, AFolderThatCannotBeMadeLeavesStandardErrorAlone)
{
    ASSERT_TRUE (folder.replaceWithText ("a file where the folder should be"));
    {
        RunLogFile runLog (folder.getChildFile ("logs"));
        EXPECT_FALSE (runLog.getFile().exists());
        juce::Logger::outputDebugString ("INFO : found Zentrak in DFU mode");
    }
    EXPECT_EQ ("INFO : found Zentrak in DFU mode\n", standardError.str());
}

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
