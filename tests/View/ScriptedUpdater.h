#pragma once

#include "StageCall.h"
#include "Updater.h"
#include "ViewState.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

//==============================================================================
/** The calls the stage operations make: each stage's calls in order, whatever the stages between. */
using StageScript = std::vector<StageCall>;

/** One stage operation call as the update thread made it. */
struct ObservedCall
{
    int stage;
    double handed;                   // the progress value the operation received
    std::optional<ViewState> view;   // what the view showed at that moment
};

//==============================================================================
/** The test's side of a scripted updater: how many Zentraks it pretends are attached, and what
    its update thread did. Shared by the test (message thread) and the updater (update thread).
*/
class Bench final
{
public:
    std::atomic<int> zentraksAttached { 0 };
    std::atomic<int> detectCalls { 0 };
    std::atomic<juce::Component*> view { nullptr };   // set once the view exists

    void record (ObservedCall call);
    std::vector<ObservedCall> calls() const;

private:
    mutable std::mutex lock;
    std::vector<ObservedCall> observed;
};

//==============================================================================
/** An updater whose device is the bench and whose stage operations follow a script.
    Called on the update thread, like every updater.
*/
class ScriptedUpdater final : public Updater
{
public:
    /** failureText becomes the exit text when a scripted call returns stageFailed. */
    ScriptedUpdater (StageScript script, juce::String failureText, std::shared_ptr<Bench> bench,
                     int passIntervalMs = 50);

    bool isDeviceDetected() override;
    int detectDeviceChange() override;
    int prepareDevice (Progress& progress) override;
    int eraseDevice (Progress& progress) override;
    int updateDevice (Progress& progress) override;
    int postUpdateDevice (Progress& progress) override;
    int populateMemDescs() override;

    static const char* const multipleZentraksText;

private:
    int perform (int stage, Progress& progress);

    const StageScript script;
    const juce::String failureText;
    const std::shared_ptr<Bench> bench;
    std::map<int, size_t> callsMade;
    bool zentrakKnown = false;
};
