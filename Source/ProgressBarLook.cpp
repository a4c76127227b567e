/*
 * Paints a waiting bar from a cache of images and hands other bars to the framework's look. The
 * clock picks the frame number; a filled slot is copied out, while an empty one is drawn offscreen
 * and shown. The cache serves one size and colour pair at a time, and a change of either empties
 * it.
 */
#include "ProgressBarLook.h"

#include <algorithm>

namespace
{
    // The framework's look moves the waiting bar's stripes one pixel every this many milliseconds,
    // over a period of twice the bar's height.
    constexpr juce::uint32 stripeStepMs = 15;
}

ProgressBarLook::ProgressBarLook (juce::Colour behindBar)
    : behind (behindBar)
{
}

int ProgressBarLook::currentFrame (int height)
{
    // At height 10 there are 20 frames: 1000 ms gives step 66, so frame 6. The floor of 1 keeps a
    // zero height from dividing by zero.
    return (int) ((juce::Time::getMillisecondCounter() / stripeStepMs) % (juce::uint32) juce::jmax (1, height * 2));
}

int ProgressBarLook::storedFrameCount() const
{
    return (int) std::count_if (frames.begin(), frames.end(), [] (const juce::Image& frame) { return frame.isValid(); });
}

void ProgressBarLook::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                       double progress, const juce::String& textToShow)
{
    // Written as a negation so that NaN counts as waiting too.
    const bool waiting = ! (progress >= 0.0 && progress <= 1.0);

    // A height of 0 would leave no slot to index, and stored frames hold one pixel per unit, too
    // few for an enlarged display.
    if (! waiting || width == height || width <= 0 || height <= 0
        || g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
    {
        g.fillAll (behind);
        LookAndFeel_V4::drawProgressBar (g, bar, width, height, progress, textToShow);
        return;
    }

    const auto background = bar.findColour (juce::ProgressBar::backgroundColourId);
    const auto foreground = bar.findColour (juce::ProgressBar::foregroundColourId);

    if (width != frameWidth || height != frameHeight || background != frameBackground || foreground != frameForeground)
    {
        frames.assign ((size_t) height * 2, {});
        frameWidth = width;
        frameHeight = height;
        frameBackground = background;
        frameForeground = foreground;
    }

    const int frame = currentFrame (height);
    auto& stored = frames[(size_t) frame];

    if (stored.isValid())
    {
        g.drawImageAt (stored, 0, 0);
        return;
    }

    auto drawn = drawFrame (bar, width, height, textToShow);

    // The framework's look reads the clock itself; keep the frame only if it drew the one expected.
    if (currentFrame (height) == frame)
        stored = drawn.convertedToFormat (juce::Image::RGB);

    // Shown even when not stored; its slot then stays null until a later period.
    g.drawImageAt (drawn, 0, 0);
}

juce::Image ProgressBarLook::drawFrame (juce::ProgressBar& bar, int width, int height, const juce::String& textToShow)
{
    // The pixels start uncleared, so the fill must come first.
    juce::Image frame (juce::Image::ARGB, width, height, false);
    juce::Graphics g (frame);
    g.fillAll (behind);
    LookAndFeel_V4::drawProgressBar (g, bar, width, height, -1.0, textToShow);
    return frame;
}
