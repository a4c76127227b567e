// The updater view and its update thread, driven through a scripted updater on a real X display.

#include "DebugLog.h"
#include "ScriptedUpdater.h"
#include "ViewSession.h"
#include "WindowTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace
{
    const juce::String failureText = "Guru meditation 0x999.";

    const ViewState waitingView { WindowTexts::lookingForZentrak, WindowTexts::updateButton, false, -1.0 };
    const ViewState readyView { WindowTexts::zentrakDetected, WindowTexts::updateButton, true, -1.0 };

    /** Several calls per stage, so that a stage's later calls can show what its earlier ones wrote. */
    const StageScript wholeUpdate {
        { stagePrepare, stagePrepare, 0.33 },       { stagePrepare, stagePrepare, 0.67 },       { stagePrepare, stageErase, 1.0 },
        { stageErase, stageErase, 0.5 },            { stageErase, stageProgram, 1.0 },
        { stageProgram, stageProgram, 0.25 },       { stageProgram, stageProgram, 0.75 },       { stageProgram, stagePostUpdate, 1.0 },
        { stagePostUpdate, stagePostUpdate, 0.1 },  { stagePostUpdate, stagePostUpdate, 0.2 },  { stagePostUpdate, stageComplete, 0.3 },
    };

    /** The script with the calls of one stage replaced. */
    StageScript withStageCalls (StageScript script, int stage, const std::vector<StageCall>& calls)
    {
        script.erase (std::remove_if (script.begin(), script.end(), [stage] (const StageCall& call) { return call.stage == stage; }),
                      script.end());
        script.insert (script.end(), calls.begin(), calls.end());
        return script;
    }

    /** The whole update, except that the given stage fails on its second call. */
    StageScript failingIn (int stage)
    {
        return withStageCalls (wholeUpdate, stage, { { stage, stage, 0.5 }, { stage, stageFailed, 0.6 } });
    }

    /** The info text at each stage operation call, repeats left out. */
    std::vector<juce::String> infoTextsSeen (const std::vector<ObservedCall>& calls)
    {
        std::vector<juce::String> texts;

        for (const auto& call : calls)
            if (call.view && (texts.empty() || texts.back() != call.view->infoText))
                texts.push_back (call.view->infoText);

        return texts;
    }

    std::string describe (int stage, size_t call, double handed, double bar)
    {
        return "stage " + std::to_string (stage) + " call " + std::to_string (call + 1) + ": handed "
             + std::to_string (handed) + ", bar shows " + std::to_string (bar);
    }
} // namespace

//==============================================================================
class UpdaterView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto reason = missingDisplay())
            GTEST_SKIP() << *reason;

        session = std::make_unique<ViewSession>();
    }

    void TearDown() override
    {
        session.reset();
    }

    UIComponent& open (StageScript script = wholeUpdate)
    {
        auto& view = openUnwatched (std::move (script));
        bench->view = &view;
        return view;
    }

    /** A view whose updater records its calls but not what the view shows at each. */
    UIComponent& openUnwatched (StageScript script, int passIntervalMs = 50)
    {
        return session->show (std::make_unique<UIComponent> (
            std::make_unique<ScriptedUpdater> (std::move (script), failureText, bench, passIntervalMs)));
    }

    /** Lets the update thread make a few passes. */
    bool passesGoBy (int passes)
    {
        const int target = bench->detectCalls + passes;
        return pumpUntil ([&] { return bench->detectCalls >= target; });
    }

    void expectShownSoon (const ViewState& expected)
    {
        pumpUntil ([&] { return session->shown() == expected; });
        EXPECT_EQ (session->shown(), expected);
    }

    /** Attaches one Zentrak, clicks Update once it may be clicked, and waits for the final box. */
    std::optional<FinalBox> updateUntilFinalBox()
    {
        bench->zentraksAttached = 1;
        expectShownSoon (readyView);
        session->clickUpdate();
        return session->waitForFinalBox();
    }

    std::shared_ptr<Bench> bench = std::make_shared<Bench>();
    std::unique_ptr<ViewSession> session;
};

TEST_F (UpdaterView, StartsLookingForTheZentrakWithTheButtonDisabledAndTheBarIndeterminate)
{
    open();
    ASSERT_TRUE (passesGoBy (3));

    EXPECT_EQ (session->shown(), waitingView);
}

TEST_F (UpdaterView, FollowsTheZentrakComingAndGoing)
{
    open();

    bench->zentraksAttached = 1;
    expectShownSoon (readyView);

    bench->zentraksAttached = 0;
    expectShownSoon (waitingView);
}

TEST_F (UpdaterView, ClickStartsTheUpdateWithinOnePass)
{
    auto& view = open();
    bench->zentraksAttached = 1;
    expectShownSoon (readyView);

    // Counted by a listener of our own, called in the same message as the view's listener.
    struct ClickCounter final : juce::Button::Listener
    {
        explicit ClickCounter (Bench& b) : bench (b) {}
        void buttonClicked (juce::Button*) override { detectCallsAtClick = bench.detectCalls; }
        Bench& bench;
        int detectCallsAtClick = -1;
    } counter (*bench);

    updateButtonOf (view).addListener (&counter);
    session->clickUpdate();
    ASSERT_TRUE (pumpUntil ([&] { return ! bench->calls().empty(); }));
    updateButtonOf (view).removeListener (&counter);

    const ViewState initialising { WindowTexts::initialising, WindowTexts::pleaseWait, false, -1.0 };
    EXPECT_EQ (bench->calls().front().view, std::optional<ViewState> (initialising));
    EXPECT_LE (bench->detectCalls - counter.detectCallsAtClick, 1)
        << "the thread looked for the Zentrak again after the click instead of starting the update";
}

TEST_F (UpdaterView, RunsThroughEveryStageToUpdateCompleteAndEndsAfterOk)
{
    open();
    const auto box = updateUntilFinalBox();
    ASSERT_TRUE (box.has_value()) << "no final box appeared";

    EXPECT_EQ (box->title, WindowTexts::updateComplete);
    EXPECT_EQ (box->message, Updater::successText() + WindowTexts::afterExitText);
    EXPECT_EQ (box->buttons, std::vector<juce::String> { WindowTexts::okButton });
    expectShownSoon ({ WindowTexts::finished, WindowTexts::pleaseWait, false, 0.0 });

    const auto calls = bench->calls();
    const std::vector<juce::String> stageTexts { WindowTexts::initialising, WindowTexts::erasing, WindowTexts::programming, WindowTexts::tidyingUp };
    EXPECT_EQ (infoTextsSeen (calls), stageTexts);

    for (const auto& call : calls)
    {
        ASSERT_TRUE (call.view.has_value());
        EXPECT_EQ (call.view->buttonText, WindowTexts::pleaseWait);
        EXPECT_FALSE (call.view->buttonEnabled) << "the button was enabled again in stage " << call.stage;
    }

    EXPECT_TRUE (session->pressOkEndsTheThread());
}

TEST_F (UpdaterView, EveryStageStartsFromZeroAndTheBarShowsWhatItsOperationsWrote)
{
    open();
    ASSERT_TRUE (updateUntilFinalBox().has_value());

    // Each call is handed, and the bar shows, what the call before it in the same stage wrote,
    // or 0 when its stage has just begun. The first call of all finds the bar as it was at start.
    std::vector<std::string> expected, actual;
    std::map<int, size_t> callOfStage;

    for (const auto& call : bench->calls())
    {
        const auto index = callOfStage[call.stage]++;

        if (call.stage == stagePrepare && index == 0)
            continue;

        const auto wrote = index == 0 ? 0.0 : callsOf (wholeUpdate, call.stage)[index - 1].progress;
        expected.push_back (describe (call.stage, index, wrote, wrote));
        actual.push_back (describe (call.stage, index, call.handed, call.view ? call.view->bar : -99.0));
    }

    EXPECT_EQ (actual, expected);
}

TEST_F (UpdaterView, TheUpdateGoesOnWhileTheMessageThreadIsBusy)
{
    // The update thread must never wait for the message thread: a thread that takes the
    // message-thread lock to change the view stops at its first change while the message thread
    // is busy elsewhere (here: blocked in this test, which runs on it).
    openUnwatched (wholeUpdate);
    bench->zentraksAttached = 1;
    expectShownSoon (readyView);
    session->clickUpdate();
    ASSERT_TRUE (pumpUntil ([&] { return ! bench->calls().empty(); }));

    const auto callsOfWholeUpdate = wholeUpdate.size();

    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (bench->calls().size() < callsOfWholeUpdate && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (10);

    EXPECT_EQ (bench->calls().size(), callsOfWholeUpdate) << "the update thread waited for the message thread";
    ASSERT_TRUE (session->waitForFinalBox().has_value()) << "no final box appeared";
    expectShownSoon ({ WindowTexts::finished, WindowTexts::pleaseWait, false, 0.0 });
}

TEST_F (UpdaterView, ThousandsOfPassesWithoutAPauseEndInUpdateComplete)
{
    // Every pass publishes a new progress value while the message thread paints the bar: the two
    // threads meet thousands of times, which shows any race between them to ThreadSanitizer.
    constexpr int erasePasses = 5000;
    std::vector<StageCall> erasePassCalls;

    for (int pass = 1; pass <= erasePasses; ++pass)
        erasePassCalls.push_back ({ stageErase, pass < erasePasses ? stageErase : stageProgram, (double) pass / erasePasses });

    openUnwatched (withStageCalls (wholeUpdate, stageErase, erasePassCalls), 0);
    const auto box = updateUntilFinalBox();
    ASSERT_TRUE (box.has_value()) << "no final box appeared";

    EXPECT_EQ (box->title, WindowTexts::updateComplete);
    EXPECT_EQ (bench->calls().size(), 3 + erasePasses + 3 + 3);
    expectShownSoon ({ WindowTexts::finished, WindowTexts::pleaseWait, false, 0.0 });
    EXPECT_TRUE (session->pressOkEndsTheThread());
}

TEST_F (UpdaterView, SeveralZentraksEndTheRunWithTheirExitText)
{
    open();
    bench->zentraksAttached = 1;
    expectShownSoon (readyView);

    bench->zentraksAttached = 2;
    const auto box = session->waitForFinalBox();
    ASSERT_TRUE (box.has_value()) << "no final box appeared";

    EXPECT_EQ (box->title, WindowTexts::updateFailed);
    EXPECT_EQ (box->message, juce::String (ScriptedUpdater::multipleZentraksText) + WindowTexts::afterExitText);
    EXPECT_TRUE (bench->calls().empty()) << "a stage operation ran although the update was never started";
    EXPECT_TRUE (session->pressOkEndsTheThread());
}

//==============================================================================
struct StageFailure
{
    int stage;
    const char* infoText;   // what the view shows while that stage runs
};

void PrintTo (const StageFailure& failure, std::ostream* out)
{
    *out << "failure in stage " << failure.stage;
}

class UpdaterViewFailure : public UpdaterView,
                           public ::testing::WithParamInterface<StageFailure>
{
};

TEST_P (UpdaterViewFailure, ShowsUpdateFailedAndKeepsTheStageText)
{
    open (failingIn (GetParam().stage));
    const auto box = updateUntilFinalBox();
    ASSERT_TRUE (box.has_value()) << "no final box appeared";

    EXPECT_EQ (box->title, WindowTexts::updateFailed);
    EXPECT_EQ (box->message, failureText + WindowTexts::afterExitText);
    EXPECT_EQ (session->shown().infoText, GetParam().infoText);
    EXPECT_EQ (bench->calls().back().stage, GetParam().stage) << "a later stage ran after the failure";
    EXPECT_TRUE (session->pressOkEndsTheThread());
}

INSTANTIATE_TEST_SUITE_P (EveryStage, UpdaterViewFailure,
                          ::testing::Values (StageFailure { stagePrepare, WindowTexts::initialising },
                                             StageFailure { stageErase, WindowTexts::erasing },
                                             StageFailure { stageProgram, WindowTexts::programming },
                                             StageFailure { stagePostUpdate, WindowTexts::tidyingUp }),
                          [] (const auto& info) { return "Stage" + std::to_string (info.param.stage); });

//==============================================================================
/** Closing the window destroys the view: its thread must end by itself, at once. */
enum class ClosingMoment
{
    whileWaitingForTheZentrak,
    whileTheFinalBoxIsShown
};

void PrintTo (ClosingMoment moment, std::ostream* out)
{
    *out << (moment == ClosingMoment::whileWaitingForTheZentrak ? "while waiting for the Zentrak"
                                                                 : "while the final box is shown");
}

class UpdaterViewClosed : public UpdaterView,
                          public ::testing::WithParamInterface<ClosingMoment>
{
protected:
    bool reach (ClosingMoment moment)
    {
        return moment == ClosingMoment::whileWaitingForTheZentrak ? passesGoBy (3)
                                                                   : updateUntilFinalBox().has_value();
    }
};

TEST_P (UpdaterViewClosed, EndsItsThreadAtOnce)
{
    open();
    ASSERT_TRUE (reach (GetParam())) << "the view never got there";

    const auto ms = session->destroyViewMs();
    std::cout << "[ measured ] view destroyed in " << ms << " ms\n";

    // The thread would be killed after 10 s; a thread that ends by itself takes milliseconds.
    EXPECT_LT (ms, 3000.0);
    EXPECT_FALSE (session->threadWasKilled());
}

INSTANTIATE_TEST_SUITE_P (Moments, UpdaterViewClosed,
                          ::testing::Values (ClosingMoment::whileWaitingForTheZentrak, ClosingMoment::whileTheFinalBoxIsShown),
                          [] (const auto& info) {
                              return info.param == ClosingMoment::whileWaitingForTheZentrak ? "WhileWaitingForTheZentrak"
                                                                                             : "WhileTheFinalBoxIsShown";
                          });

//==============================================================================
/** The run's log file as the view writes it, attached for one test. */
class RecordedLogFile final : public LogFileSink
{
public:
    RecordedLogFile()  { DebugLog::attachFile (this); }
    ~RecordedLogFile() override { DebugLog::attachFile (nullptr); }

    void write (const juce::String& line) override
    {
        const std::lock_guard<std::mutex> hold (lock);
        lines.push_back (line);
    }

    juce::String last() const
    {
        const std::lock_guard<std::mutex> hold (lock);
        return lines.empty() ? juce::String() : lines.back();
    }

private:
    mutable std::mutex lock;
    std::vector<juce::String> lines;
};

/** Closed in the pause after the update's last call returned Update Complete, before the final box:
    the update is over, so the log file ends with the box's line, never with the stop line. */
TEST_F (UpdaterView, ClosedBetweenTheLastCallAndTheFinalBoxEndsTheLogWithTheBoxsLine)
{
    RecordedLogFile logFile;
    // A long pause between passes, so that the close lands in it, after the last call.
    auto& view = openUnwatched (wholeUpdate, 1000);
    bench->view = &view;
    bench->zentraksAttached = 1;
    expectShownSoon (readyView);
    session->clickUpdate();
    ASSERT_TRUE (pumpUntil ([&] { return bench->calls().size() == wholeUpdate.size(); }, 60000)) << "the update never ended";

    session->destroyViewMs();

    EXPECT_TRUE (logFile.last().startsWith ("INFO : the final box: " + UIComponent::finalTitle (stageComplete) + ": "))
        << "the log file ends with: " << logFile.last();
}
