#include "BarPixels.h"
#include "ProgressBarLook.h"
#include "VBlankProgressBar.h"
#include "ViewDriver.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <optional>
#include <set>

namespace
{
    /** The view's look, keeping the value it last drew a bar at: the value the bar has taken up,
        which each bar keeps to itself and moves towards the value it shows on its own timing. */
    struct DrawnValueLook final : public juce::LookAndFeel_V4
    {
        void drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                              double progress, const juce::String& textToShow) override
        {
            drawn = progress;
            if (progress < 0.0)
                waitingFramesDrawn.insert (ProgressBarLook::currentFrame (height));
            look.drawProgressBar (g, bar, width, height, progress, textToShow);
        }

        bool isProgressBarOpaque (juce::ProgressBar& bar) override { return look.isProgressBarOpaque (bar); }

        ProgressBarLook look { juce::Colours::black };
        std::optional<double> drawn;
        std::set<int> waitingFramesDrawn;   // the frames of the waiting animation drawn
    };

    /** The framework's bar and ours, each with a look of its own, side by side in a window on the desktop. */
    struct TwoBars final : public juce::Component
    {
        TwoBars()
        {
            for (auto* bar : { static_cast<juce::ProgressBar*> (&framework), static_cast<juce::ProgressBar*> (&ours) })
                addAndMakeVisible (bar);

            framework.setLookAndFeel (&frameworkLook);
            ours.setLookAndFeel (&ourLook);
            framework.setBounds (0, 0, barWidth, barHeight);
            ours.setBounds (0, barHeight, barWidth, barHeight);
            setSize (barWidth, 2 * barHeight);
            addToDesktop (0);
            setVisible (true);
        }

        ~TwoBars() override
        {
            framework.setLookAndFeel (nullptr);
            ours.setLookAndFeel (nullptr);
        }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

        void show (double value)
        {
            frameworkValue = value;
            published = value;
        }

        static double reported (juce::ProgressBar& bar)
        {
            return bar.getAccessibilityHandler()->getValueInterface()->getCurrentValue();
        }

        double frameworkValue = -1.0;
        Progress published { -1.0 };
        /** Waits until both bars have been drawn at the value: the moment they can be compared. */
        bool drawnAt (double value)
        {
            return pumpUntil ([&] { return frameworkLook.drawn == value && ourLook.drawn == value; });
        }

        DrawnValueLook frameworkLook, ourLook;
        juce::ProgressBar framework { frameworkValue };
        VBlankProgressBar ours { published };
    };

    /** Both bars drawn within one frame of the waiting animation; returns how many pixels differ. */
    int differingPixelsInOneFrame (TwoBars& bars)
    {
        juce::Image framework, ours;
        drawWithinOneFrame ([&]
        {
            framework = bars.framework.createComponentSnapshot (bars.framework.getLocalBounds());
            ours = bars.ours.createComponentSnapshot (bars.ours.getLocalBounds());
        });
        return differingPixels (framework, ours);
    }

    /** While it lives the desktop knows no display, as where the window's monitor gives it no display
        refresh (Wine's on Windows, or a monitor without a graphics output): a window here runs its
        display refresh, which also hands its repaints on to be drawn, only for a display it knows. */
    class NoDisplayKnown
    {
    public:
        NoDisplayKnown() { displays.displays.clear(); }
        ~NoDisplayKnown() { displays.displays = known; }

    private:
        juce::Displays& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
        const juce::Array<juce::Displays::Display> known = displays.displays;
    };

    /** Sends each window on the desktop an event now and then, as a desktop does (on Xvfb none arrive
        unasked). The framework's X11 code takes a finished paint's notice off the connection while it
        paints, and hands it back only at the display refresh or when an event arrives; until then it
        paints that window no more. */
    class BusyDesktop final : private juce::Timer
    {
    public:
        BusyDesktop() { startTimer (10); }
        ~BusyDesktop() override { XCloseDisplay (display); }

    private:
        void timerCallback() override
        {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            {
                if (auto* peer = juce::Desktop::getInstance().getComponent (i)->getPeer())
                {
                    XEvent event {};
                    event.xclient.type = ClientMessage;
                    event.xclient.window = (::Window) peer->getNativeHandle();
                    event.xclient.message_type = nudge;
                    event.xclient.format = 32;
                    XSendEvent (display, event.xclient.window, False, NoEventMask, &event);
                }
            }
            XFlush (display);
        }

        ::Display* const display = XOpenDisplay (nullptr);
        const Atom nudge = XInternAtom (display, "ZENTRAK_TEST_NUDGE", False);
    };

    enum class DisplayRefresh { arrives, never };

    /** Each case runs in a window that gets its display refresh, and in one that never gets any. */
    struct VBlankBarLooks : public ::testing::TestWithParam<DisplayRefresh>
    {
        void SetUp() override
        {
            if (const auto reason = missingDisplay())
                GTEST_SKIP() << *reason;

            if (GetParam() == DisplayRefresh::never)
            {
                noDisplay.emplace();
                busyDesktop.emplace();
            }
        }

        std::optional<NoDisplayKnown> noDisplay;
        std::optional<BusyDesktop> busyDesktop;
    };

    /** Runs the message loop for that long; false when the condition failed at any moment of it. */
    bool holdsFor (int ms, const std::function<bool()>& condition)
    {
        bool held = true;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        pumpUntil ([&] { held = held && condition(); return juce::Time::getMillisecondCounter() >= end; });
        return held;
    }
} // namespace

INSTANTIATE_TEST_SUITE_P (, VBlankBarLooks, ::testing::Values (DisplayRefresh::arrives, DisplayRefresh::never),
                          [] (const auto& info) { return info.param == DisplayRefresh::arrives ? "RefreshArrives"
                                                                                                : "NoRefresh"; });

// What our bar shows once it has taken up a value is what the framework's bar shows: the waiting
// animation, a value, a full bar, and a value it rose to at the framework's speed.
TEST_P (VBlankBarLooks, ShowsWhatTheFrameworksBarShows)
{
    TwoBars bars;
    const double values[] = { -1.0, 0.0, 0.37, 1.0, 0.05, 0.9, -1.0 };

    for (const double value : values)
    {
        bars.show (value);
        ASSERT_TRUE (pumpUntil ([&] { return TwoBars::reported (bars.ours) == value; })) << "value " << value;
        ASSERT_TRUE (bars.drawnAt (value)) << "value " << value << ": the framework's bar was drawn at "
                                           << bars.frameworkLook.drawn.value_or (-2.0) << ", ours at "
                                           << bars.ourLook.drawn.value_or (-2.0);

        EXPECT_EQ (differingPixelsInOneFrame (bars), 0) << "value " << value;
    }
}

// A higher value is taken up step by step, as the framework's bar does, not in one jump.
TEST_P (VBlankBarLooks, RisesGraduallyToAHigherValue)
{
    TwoBars bars;
    auto snapshot = [&] { return bars.ours.createComponentSnapshot (bars.ours.getLocalBounds()); };

    // Once ours reports the value it has read it on the display refresh, which times the rise from there.
    bars.show (0.0);
    ASSERT_TRUE (pumpUntil ([&] { return TwoBars::reported (bars.ours) == 0.0; }));
    ASSERT_TRUE (bars.drawnAt (0.0));
    const auto empty = snapshot();

    bars.show (0.9);
    const auto isRising = [&] { return bars.ourLook.drawn > 0.0 && bars.ourLook.drawn < 0.9; };
    ASSERT_TRUE (pumpUntil ([&] { return isRising() || bars.ourLook.drawn == 0.9; }));
    ASSERT_TRUE (isRising()) << "the bar jumped to the value";
    const auto rising = snapshot();

    ASSERT_TRUE (bars.drawnAt (0.9));
    const auto risen = snapshot();

    EXPECT_GT (differingPixels (empty, rising), 0) << "the bar was drawn rising, but looks empty";
    EXPECT_GT (differingPixels (rising, risen), 0) << "the bar was drawn rising, but looks risen";
}

// The waiting animation moves in the window (each drawing there is of the frame due then), at the
// framework bar's pace, paced by the display refresh where one arrives and by the bar's own timer
// only where none does.
TEST_P (VBlankBarLooks, WaitingStripesMoveInTheWindow)
{
    TwoBars bars;
    const bool refreshArrives = GetParam() == DisplayRefresh::arrives;

    ASSERT_TRUE (bars.drawnAt (-1.0));
    // The bar starts its timer when it comes to a window; it stops at the first display refresh.
    ASSERT_TRUE (pumpUntil ([&] { return bars.ours.isPacedByTimer() != refreshArrives; }));

    bars.ourLook.waitingFramesDrawn.clear();
    EXPECT_TRUE (holdsFor (1000, [&] { return bars.ours.isPacedByTimer() != refreshArrives; }))
        << (refreshArrives ? "the bar's timer ran although the display refresh arrives"
                           : "the bar's timer stopped although no display refresh arrives");

    // A frame lasts 15 ms and the bar repaints every 30 ms: a second shows some 30 of the 48 frames.
    EXPECT_GE (bars.ourLook.waitingFramesDrawn.size(), 20u) << "the waiting bar's stripes stood still";
}

namespace
{
    /** While it lives every display the desktop knows reports a refresh rate the framework does not
        run a window's display refresh at (below zero): a window that the window system moves (its
        configure event) stops getting one, as a window moved to a monitor without it does. */
    class NoRefreshOnAnyDisplay
    {
    public:
        NoRefreshOnAnyDisplay()
        {
            for (auto& display : displays.displays)
                display.verticalFrequencyHz = -1.0;
        }

        ~NoRefreshOnAnyDisplay() { displays.displays = known; }

    private:
        juce::Displays& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
        const juce::Array<juce::Displays::Display> known = displays.displays;
    };

    /** Moves a window as the window system does on the user's behalf, from another client. */
    void moveFromOutside (juce::Component& window, juce::Point<int> by)
    {
        ::Display* const display = XOpenDisplay (nullptr);
        const auto to = window.getScreenPosition() + by;
        XMoveWindow (display, (::Window) window.getPeer()->getNativeHandle(), to.x, to.y);
        XCloseDisplay (display);
    }
} // namespace

// The window had its display refresh, so the bar's timer stopped; moved to where none comes, the
// bar's timer paces it again and the waiting stripes go on moving.
TEST (VBlankBarMoved, ToWhereNoRefreshComesIsPacedByTheBarsTimer)
{
    if (const auto reason = missingDisplay())
        GTEST_SKIP() << *reason;

    TwoBars bars;
    ASSERT_TRUE (bars.drawnAt (-1.0));
    ASSERT_TRUE (pumpUntil ([&] { return ! bars.ours.isPacedByTimer(); })) << "no display refresh arrived at first";

    const NoRefreshOnAnyDisplay noRefresh;
    const BusyDesktop busyDesktop;
    const auto before = bars.getScreenPosition();
    moveFromOutside (bars, { 40, 30 });
    ASSERT_TRUE (pumpUntil ([&] { return bars.getScreenPosition() != before; })) << "the window did not move";

    bars.ourLook.waitingFramesDrawn.clear();
    EXPECT_TRUE (holdsFor (1000, [&] { return bars.ours.isPacedByTimer(); })) << "the bar's timer did not pace it after the move";
    EXPECT_GE (bars.ourLook.waitingFramesDrawn.size(), 20u) << "the waiting bar's stripes stood still after the move";
}
