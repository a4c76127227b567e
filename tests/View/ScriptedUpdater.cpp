/*
 * Plays a scripted device to the update thread and logs what that thread does. Detection compares
 * the bench's attached count with the last known state, while the four stage operations all go
 * through one function that logs the call, then answers with the next scripted result for that
 * stage. The bench is shared with the test's thread, so its log is guarded by a mutex and its
 * counters are atomic.
 */
#include "ScriptedUpdater.h"

void Bench::record (ObservedCall call)
{
    const std::lock_guard<std::mutex> guard (lock);
    observed.push_back (std::move (call));
}

std::vector<ObservedCall> Bench::calls() const
{
    // Copies the log under the lock, so the caller can walk it while further calls are recorded.
    const std::lock_guard<std::mutex> guard (lock);
    return observed;
}

//==============================================================================
const char* const ScriptedUpdater::multipleZentraksText = "Multiple Zentraks detected. \nOnly one can be updated. "
                                                          "Please remove all but one\nZentrak and re-run the updater.";

ScriptedUpdater::ScriptedUpdater (StageScript scriptToRun, juce::String textOnFailure, std::shared_ptr<Bench> benchToUse,
                                  int passIntervalMs)
    : script (std::move (scriptToRun)),
      failureText (std::move (textOnFailure)),
      bench (std::move (benchToUse))
{
    pollIntervalMs = passIntervalMs;
}

bool ScriptedUpdater::isDeviceDetected()
{
    return zentrakKnown;
}

int ScriptedUpdater::detectDeviceChange()
{
    ++bench->detectCalls;
    // Read once, so that both checks below judge the same count even if the test changes it
    // meanwhile.
    const int attached = bench->zentraksAttached;

    if (attached > 1)
    {
        exitInfoString = multipleZentraksText;
        return -1;
    }

    // Going from 1 to 0 attached gives false == true, so the state flips and 1 is returned; the
    // next pass returns 0.
    if ((attached == 1) == zentrakKnown)
        return 0;

    zentrakKnown = attached == 1;
    return 1;
}

int ScriptedUpdater::prepareDevice (Progress& progress)    { return perform (stagePrepare, progress); }
int ScriptedUpdater::eraseDevice (Progress& progress)      { return perform (stageErase, progress); }
int ScriptedUpdater::updateDevice (Progress& progress)     { return perform (stageProgram, progress); }
int ScriptedUpdater::postUpdateDevice (Progress& progress) { return perform (stagePostUpdate, progress); }

int ScriptedUpdater::populateMemDescs()
{
    return 0;   // the scripted stages need no memory layout
}

int ScriptedUpdater::perform (int stage, Progress& progress)
{
    std::optional<ViewState> shown;

    if (auto* view = bench->view.load())
        shown = readViewFromThread (*view, progress);

    // Logged before progress is overwritten below, so the entry holds the value handed in.
    bench->record ({ stage, progress.get(), shown });

    const auto stageCalls = callsOf (script, stage);
    auto& made = callsMade[stage];

    // With two scripted calls, a third finds made at 2 and fails, naming call 3.
    if (made >= stageCalls.size())
    {
        exitInfoString = "the script has no call " + juce::String (made + 1) + " for stage " + juce::String (stage);
        return stageFailed;
    }

    const auto call = stageCalls[made++];
    progress = call.progress;

    if (call.result == stageFailed)
        exitInfoString = failureText;

    return call.result;
}
