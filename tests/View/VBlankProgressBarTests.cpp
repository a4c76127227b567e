#include "BarPixels.h"
#include "ProgressBarLook.h"
#include "VBlankProgressBar.h"
#include "ViewDriver.h"

#include <gtest/gtest.h>

#include <optional>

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
            look.drawProgressBar (g, bar, width, height, progress, textToShow);
        }

        bool isProgressBarOpaque (juce::ProgressBar& bar) override { return look.isProgressBarOpaque (bar); }

        ProgressBarLook look { juce::Colours::black };
        std::optional<double> drawn;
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

    struct VBlankBarLooks : public ::testing::Test
    {
        void SetUp() override
        {
            if (const auto reason = missingDisplay())
                GTEST_SKIP() << *reason;
        }
    };
} // namespace

// What our bar shows once it has taken up a value is what the framework's bar shows: the waiting
// animation, a value, a full bar, and a value it rose to at the framework's speed.
TEST_F (VBlankBarLooks, ShowsWhatTheFrameworksBarShows)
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
TEST_F (VBlankBarLooks, RisesGraduallyToAHigherValue)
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
