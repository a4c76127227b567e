// Every failure the device can cause ends the update in the stage where it happens, with that
// stage's exit text and a log line that names the cause.
#include "DebugLog.h"
#include "RunLogFile.h"
#include "ScratchFolder.h"
#include "UpdaterTestBench.h"
#include "TestCaseName.h"

namespace
{
    constexpr int anyDataBlocks = -1;

    struct FailureCase
    {
        const char* faults;
        int failingStage;
        const char* exitText;
        const char* logLine;
        int dataBlocksReceived = anyDataBlocks;   // by the device, the last of them stalled when there is one
    };

    std::ostream& operator<< (std::ostream& out, const FailureCase& c)
    {
        return out << c.faults;
    }

    const char* const driverText = "Cannot communicate with the Zentrak.Please check you have the correct driver installed.";

    const FailureCase failureCases[] = {
        { "open:EACCES", stagePrepare, driverText,
          "ERROR: failed to open Zentrak in DFU mode: Access denied (insufficient permissions)" },
        { "claim:EBUSY", stagePrepare, "Guru meditation 0x212.", "ERROR: failed to claim the DFU interface: Resource busy" },
        { "altsetting:EINVAL", stagePrepare, "Guru meditation 0x213.", "ERROR: can't set interface settingsEntity not found" },
        { "stall@getstatus#1", stagePrepare, "Guru meditation 0x220.", "ERROR: getStatus() failed" },
        { "start:dfuDNLOAD-IDLE stall@abort#1", stagePrepare, "Guru meditation 0x222.", "ERROR: DFU abort failed: Pipe error" },
        { "stall@clrstatus#1", stagePrepare, "Guru meditation 0x223.", "ERROR: DFU clear status failed: Pipe error" },
        { "stall@erase#3", stageErase, "Guru meditation 0x300.", "ERROR: erase page cmd failed: Pipe error" },
        // A command that the device ends in an error status is not a failure of its own: the device,
        // in dfuERROR, stalls the next request, whose code the update ends with. The troubleshooting
        // page's sections for 0x300, 0x410 and 0x420 say what each code can therefore also mean.
        // A page the device fails to erase stalls the next page's erase...
        { "error:errERASE@erase#1", stageErase, "Guru meditation 0x300.", "ERROR: erase page cmd failed: Pipe error", 0 },
        { "error:errERASE@erase#2", stageErase, "Guru meditation 0x300.", "ERROR: erase page cmd failed: Pipe error" },
        // ... and the last page's the first Set Address Pointer, before anything is written.
        { "error:errERASE@erase#36", stageProgram, "Guru meditation 0x410.", "ERROR: set address cmd failed: Pipe error", 0 },
        // An address the device refused stalls the data block after it, the first or a later one.
        { "error:errADDRESS@setaddress#1", stageProgram, "Guru meditation 0x420.", "ERROR: download cmd failed: Pipe error", 1 },
        { "error:errADDRESS@setaddress#5", stageProgram, "Guru meditation 0x420.", "ERROR: download cmd failed: Pipe error", 5 },
        { "unplug@erase#5", stageErase, "Guru meditation 0x300.",
          "ERROR: erase page cmd failed: No such device (it may have been disconnected)" },
        // A device that stops answering fails the stage instead of hanging the program.
        { "noanswer@erase#2", stageErase, "Guru meditation 0x300.", "ERROR: erase page cmd failed: Operation timed out" },
        { "stall@setaddress#1", stageProgram, "Guru meditation 0x410.", "ERROR: set address cmd failed: Pipe error" },
        { "unplug@setaddress#4", stageProgram, "Guru meditation 0x410.",
          "ERROR: set address cmd failed: No such device (it may have been disconnected)" },
        { "stall@data#2", stageProgram, "Guru meditation 0x420.", "ERROR: download cmd failed: Pipe error" },
        { "unplug@data#3", stageProgram, "Guru meditation 0x420.",
          "ERROR: download cmd failed: No such device (it may have been disconnected)" },
        { "error:errPROG@data#1", stageProgram, "Guru meditation 0x400.", "ERROR: get status cmd failed: Other error" },
        // Status reads 1 and 2 prepare, 3 to 74 poll the erases, 75 and 76 the first address: 77 follows the first block.
        { "stall@getstatus#77", stageProgram, "Guru meditation 0x400.", "ERROR: get status cmd failed: Pipe error" },
    };

    class DeviceFailure : public UpdaterOnBus,
                          public ::testing::WithParamInterface<FailureCase> {};
} // namespace

TEST_P (DeviceFailure, EndsTheUpdateWithItsStagesCode)
{
    const auto& c = GetParam();
    auto& device = plugWith ("zentrak", c.faults);
    makeUpdater();
    detect();

    LogCapture log;
    const auto calls = runStages();

    ASSERT_EQ (stageFailed, calls.back().result) << device.model().transcriptText();
    EXPECT_EQ (c.failingStage, calls.back().stage);
    EXPECT_EQ (juce::String (c.exitText), updater->getExitInfoString());
    EXPECT_TRUE (log.lines().contains (c.logLine)) << "expected the line: " << c.logLine;
    if (c.dataBlocksReceived != anyDataBlocks)
    {
        EXPECT_EQ (c.dataBlocksReceived, (int) device.model().requestCount (zsim::RequestKind::Data));
    }
}

INSTANTIATE_TEST_SUITE_P (Faults, DeviceFailure, ::testing::ValuesIn (failureCases), NamedByParameter());

//==============================================================================
class PreparationFailure : public UpdaterOnBus
{
protected:
    /** An update of a device of the profile must fail in preparation, with the text and the line,
        before anything is erased. */
    zsim::PluggedDevice& expectRefused (const zsim::Profile& profile, const char* exitText, const char* logLine)
    {
        auto& device = plug (std::make_shared<zsim::SimulatedZentrak> (profile));
        makeUpdater();
        detect();

        LogCapture log;
        const auto calls = runStages();
        EXPECT_EQ (stageFailed, calls.back().result);
        EXPECT_EQ (stagePrepare, calls.back().stage);
        EXPECT_EQ (juce::String (exitText), updater->getExitInfoString());
        EXPECT_TRUE (log.lines().contains (logLine)) << "expected the line: " << logLine;
        EXPECT_EQ (0u, device.model().requestCount (zsim::RequestKind::Erase)) << "nothing may be erased";
        return device;
    }
};

TEST_F (PreparationFailure, DeviceWithoutWritableFlashIsRefused)
{
    auto profile = *zsim::makeProfile ("zentrak");
    profile.fast = true;
    profile.layouts.front() = "@Option Bytes  /0x1FFFF800/01*016 e";
    expectRefused (profile, "Guru meditation 0x232.", "ERROR: failed to parse interface string descriptor");
}

TEST_F (PreparationFailure, DeviceGoneBeforeTheClaimAsksForTheDriver)
{
    auto& device = plug();
    makeUpdater();
    detect();
    unplug (device);

    LogCapture log;
    const auto calls = runStages();
    EXPECT_EQ (stageFailed, calls.back().result);
    EXPECT_EQ (juce::String (driverText), updater->getExitInfoString());
}

TEST_F (PreparationFailure, LayoutStringIndexZeroIsNoString)
{
    // A DFU interface whose iInterface is 0: string index 0 names the list of languages.
    auto profile = *zsim::makeProfile ("zentrak");
    profile.fast = true;
    profile.rawDescriptors = zsim::SimulatedZentrak (profile).sysfsDescriptors();
    constexpr size_t firstInterfaceIInterface = 18 + 9 + 8;   // device, configuration, then the interface's last byte
    ASSERT_EQ (4, profile.rawDescriptors[firstInterfaceIInterface]);
    profile.rawDescriptors[firstInterfaceIInterface] = 0;

    auto& device = expectRefused (profile, "Guru meditation 0x231.",
                                  "ERROR: failed to read interface string descriptor: Invalid parameter");
    EXPECT_EQ (0u, device.model().requestCount (zsim::RequestKind::GetDescriptor)) << "index 0 is never asked for as a string";
}

// The system's refusal to open the device node (no udev rule, or another program holding the
// device) is named by libusb's own line. A user sends the run's file, so that line must stand in
// it, in its place before the program's own error.
TEST_F (PreparationFailure, ARefusedOpenIsNamedInTheRunsFile)
{
    plugWith ("zentrak", "open:EACCES");
    const ScratchFolder scratch ("refused-open");
    const auto logs = juce::File (scratch.path()).getChildFile ("logs");
    juce::String text;
    {
        RunLogFile runLog (logs);
        DebugLog::attachFile (&runLog);
        makeUpdater();
        detect();
        runStages();
        closeUpdater();
        DebugLog::attachFile (nullptr);
        text = runLog.getFile().loadFileAsString();
    }
    std::cout << "The run's file:\n" << text << std::endl;

    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines (text.trimEnd()))
        lines.add (line.fromFirstOccurrenceOf ("Z ", false, false));

    int refusal = -1;
    for (int i = 0; i < lines.size() && refusal < 0; ++i)
        refusal = lines[i].matchesWildcard ("libusb: error [*] libusb couldn't open USB device /dev/bus/usb/*, errno=13", false) ? i : -1;

    ASSERT_GE (refusal, 0) << "no line of libusb's for the refused open";
    EXPECT_GT (lines.indexOf ("ERROR: failed to open Zentrak in DFU mode: Access denied (insufficient permissions)"), refusal);
    EXPECT_EQ (juce::String ("INFO : claiming & configuring DFU interface ..."), lines[refusal - 1]);
}
