// Bringing the device from whatever state it is found in to dfuIDLE, and every way that fails.
#include "UpdaterTestBench.h"
#include "TestCaseName.h"

namespace
{
    using zsim::RequestKind;

    struct StartCase
    {
        const char* faults;                  // how the device starts
        std::vector<int> prepareResults;
        std::vector<const char*> idleLines;  // what the idle sub-step logs, in order
        unsigned clears, aborts;
        const char* exitText = nullptr;      // a failure's, none when the device gets ready
    };

    std::ostream& operator<< (std::ostream& out, const StartCase& c)
    {
        return out << c.faults;
    }

    const StartCase startCases[] = {
        { "start:dfuIDLE", { 1, 1, 2 }, { "INFO : DFU interface is IDLE, proceeding ..." }, 0, 0 },
        { "start:dfuERROR", { 1, 1, 1, 2 },
          { "INFO : DFU error - clearing status ...", "INFO : DFU interface is IDLE, proceeding ..." }, 1, 0 },
        { "start:dfuDNLOAD-IDLE", { 1, 1, 1, 2 },
          { "INFO : DFU aborting previous transfer ...", "INFO : DFU interface is IDLE, proceeding ..." }, 0, 1 },
        { "start:dfuUPLOAD-IDLE", { 1, 1, 1, 2 },
          { "INFO : DFU aborting previous transfer ...", "INFO : DFU interface is IDLE, proceeding ..." }, 0, 1 },
        // A short status reply reads as dfuERROR, so the device is cleared; an idle device takes a
        // clear it did not need as an error, and is cleared once more.
        { "start:dfuIDLE short-status:3@1", { 1, 1, 1, 1, 2 },
          { "ERROR: can't get interface status: 3", "INFO : DFU error - clearing status ...",
            "INFO : DFU error - clearing status ...", "INFO : DFU interface is IDLE, proceeding ..." }, 2, 0 },
        // A device that falls back into dfuERROR after two clears is cleared until it stays idle.
        { "clrstatus-error:2", { 1, 1, 1, 1, 1, 2 },
          { "INFO : DFU error - clearing status ...", "INFO : DFU error - clearing status ...",
            "INFO : DFU error - clearing status ...", "INFO : DFU interface is IDLE, proceeding ..." }, 3, 0 },
        { "start:appIDLE", { 1, 6 }, { "ERROR: USB device in APP mode, not DFU mode" }, 0, 0, "Guru meditation 0x221." },
        { "start:dfuDNBUSY", { 1, 6 }, { "ERROR: unknown or unexpected DFU state: 4" }, 0, 0, "Guru meditation 0x224." },
    };

    class Preparation : public UpdaterOnBus,
                        public ::testing::WithParamInterface<StartCase> {};
} // namespace

TEST_P (Preparation, BringsTheInterfaceToIdleFromEachState)
{
    const auto& c = GetParam();
    auto& device = plugWith ("zentrak", c.faults);
    makeUpdater();
    detect();

    LogCapture log;
    const auto calls = runStages ((int) c.prepareResults.size());
    EXPECT_EQ (c.prepareResults, resultsOf (calls, stagePrepare));

    // What the idle sub-step says besides announcing each of its calls.
    const auto lines = log.lines();
    const auto first = lines.indexOf ("INFO : Zentrak DFU interface claimed & configured, setting to IDLE state") + 1;
    const auto last = lines.contains ("INFO : getting memory descriptors") ? lines.indexOf ("INFO : getting memory descriptors")
                                                                           : lines.size();
    juce::StringArray idleLines (lines.strings.getRawDataPointer() + first, last - first);
    idleLines.removeString ("INFO : setting DFU interface to IDLE");

    juce::StringArray expectedIdle;
    for (auto* line : c.idleLines)
        expectedIdle.add (line);

    EXPECT_EQ (expectedIdle, idleLines);

    if (c.exitText == nullptr)
    {
        EXPECT_EQ (zsim::DfuState::dfuIDLE, device.model().state());
        EXPECT_DOUBLE_EQ (1.0, calls.back().progress);
    }
    else
    {
        EXPECT_EQ (juce::String (c.exitText), updater->getExitInfoString());
        EXPECT_DOUBLE_EQ (0.33, calls.back().progress) << "a failure leaves the progress where it was";
    }

    EXPECT_EQ (c.clears, device.model().requestCount (RequestKind::ClrStatus));
    EXPECT_EQ (c.aborts, device.model().requestCount (RequestKind::Abort));
    EXPECT_EQ (0u, device.model().requestCount (RequestKind::Detach));
}

INSTANTIATE_TEST_SUITE_P (StartStates, Preparation, ::testing::ValuesIn (startCases), NamedByParameter());
