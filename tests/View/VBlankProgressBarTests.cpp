#include "BarPixels.h"
#include "ProgressBarLook.h"
#include "VBlankProgressBar.h"
#include "ViewDriver.h"

#include <gtest/gtest.h>

namespace
{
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
        ProgressBarLook frameworkLook { juce::Colours::black }, ourLook { juce::Colours::black };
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

    /** Both bars rise to a higher value at 0.0008 a millisecond; this waits that long, and some more. */
    void waitForTheRise (double from, double to)
    {
        const auto riseMs = to > from && from >= 0.0 ? (juce::uint32) ((to - from) / 0.0008) : 0u;
        const auto risen = juce::Time::getMillisecondCounter() + riseMs + 200;
        pumpUntil ([&] { return juce::Time::getMillisecondCounter() > risen; });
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

    double previous = -1.0;

    for (const double value : values)
    {
        bars.show (value);
        ASSERT_TRUE (pumpUntil ([&] { return TwoBars::reported (bars.ours) == value; })) << "value " << value;

        waitForTheRise (previous, value);
        previous = value;

        EXPECT_EQ (differingPixelsInOneFrame (bars), 0) << "value " << value;
    }
}

// A higher value is taken up step by step, as the framework's bar does, not in one jump.
TEST_F (VBlankBarLooks, RisesGraduallyToAHigherValue)
{
    TwoBars bars;
    auto snapshot = [&] { return bars.ours.createComponentSnapshot (bars.ours.getLocalBounds()); };

    bars.show (0.0);
    ASSERT_TRUE (pumpUntil ([&] { return TwoBars::reported (bars.ours) == 0.0; }));
    const auto empty = snapshot();

    bars.show (0.9);
    ASSERT_TRUE (pumpUntil ([&] { return TwoBars::reported (bars.ours) == 0.9; }));
    const auto rising = snapshot();

    waitForTheRise (0.0, 0.9);
    const auto risen = snapshot();

    EXPECT_GT (differingPixels (empty, rising), 0) << "the bar did not start rising with the value";
    EXPECT_GT (differingPixels (rising, risen), 0) << "the bar jumped to the value";
}
