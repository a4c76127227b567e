#pragma once

#include "ProgressBarLook.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>

constexpr int barWidth = 320, barHeight = 24;   // the view's bar

/** How many pixels of two images of one size differ in any channel. */
inline int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB() ? 1 : 0;
    return count;
}

/** Draws again until the bar's waiting animation stood on one frame from start to end of `draw`, so
    that drawings made in it are of the same moment; returns that frame. */
inline int drawWithinOneFrame (const std::function<void()>& draw)
{
    for (;;)
    {
        const int frame = ProgressBarLook::currentFrame (barHeight);
        draw();
        if (ProgressBarLook::currentFrame (barHeight) == frame)
            return frame;
    }
}
