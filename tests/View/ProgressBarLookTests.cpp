#include "BarPixels.h"
#include "ProgressBarLook.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
    constexpr int framesPerPeriod = 2 * barHeight;

    /** The bar drawn by `look` over `under`; over black it is what the view shows. */
    juce::Image drawOver (juce::Colour under, juce::LookAndFeel& look, juce::ProgressBar& bar, double value, float scale = 1.0f)
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt (barWidth * scale), juce::roundToInt (barHeight * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.fillAll (under);
        look.drawProgressBar (g, bar, barWidth, barHeight, value, {});
        return image;
    }

    /** Draws with the framework's look over black and with ours over a colour the view never shows
        (ours says the bar is opaque, so the view paints nothing under it), until the clock stood
        still across both drawings; returns the frame. */
    int drawSameFrame (juce::LookAndFeel& framework, ProgressBarLook& ours, juce::ProgressBar& bar, double value,
                       float scale, juce::Image& frameworkImage, juce::Image& ourImage)
    {
        return drawWithinOneFrame ([&]
        {
            frameworkImage = drawOver (juce::Colours::black, framework, bar, value, scale);
            ourImage = drawOver (juce::Colours::magenta, ours, bar, value, scale);
        });
    }

    struct Looks : public ::testing::Test
    {
        double value = -1.0;
        juce::ProgressBar bar { value };
        juce::LookAndFeel_V4 framework;
        ProgressBarLook cached { juce::Colours::black };
    };
} // namespace

TEST_F (Looks, EveryStoredFrameOfTheWaitingBarIsTheFrameworksPixelForPixel)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    // The first period of the animation stores the frames ...
    while (cached.storedFrameCount() < framesPerPeriod && juce::Time::getMillisecondCounter() < deadline)
        drawOver (juce::Colours::black, cached, bar, -1.0);
    ASSERT_EQ (cached.storedFrameCount(), framesPerPeriod);

    // ... and from then on every frame shown is a stored one.
    std::set<int> compared;
    juce::Image expected, shown;
    while ((int) compared.size() < framesPerPeriod && juce::Time::getMillisecondCounter() < deadline)
    {
        const int frame = drawSameFrame (framework, cached, bar, -1.0, 1.0f, expected, shown);
        if (compared.insert (frame).second)
        {
            EXPECT_EQ (differingPixels (expected, shown), 0) << "frame " << frame;
        }
    }
    EXPECT_EQ ((int) compared.size(), framesPerPeriod);
    EXPECT_EQ (cached.storedFrameCount(), framesPerPeriod);
}

TEST_F (Looks, ValuesAndScaledDisplaysAreDrawnByTheFrameworkAndStoreNothing)
{
    const struct { double value; float scale; } cases[] = { { 0.0, 1.0f }, { 0.37, 1.0f }, { 1.0, 1.0f },
                                                            { -1.0, 2.0f }, { -1.0, 1.5f }, { 0.5, 2.0f } };
    for (const auto& c : cases)
    {
        juce::Image expected, shown;
        drawSameFrame (framework, cached, bar, c.value, c.scale, expected, shown);
        EXPECT_EQ (differingPixels (expected, shown), 0) << "value " << c.value << ", scale " << c.scale;
    }
    EXPECT_EQ (cached.storedFrameCount(), 0);
}
