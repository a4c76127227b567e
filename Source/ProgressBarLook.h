#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

//==============================================================================
/** Draws a progress bar exactly as the framework's look does, but keeps each frame of the
    waiting animation (the stripes shown while the value is negative) once it has been drawn.

    The framework draws that animation anew for every repaint, about 33 a second for as long as
    the window waits for a device: it builds a striped path, fills an image with the bar's shape
    and fills the path with that image. The animation has only a few distinct frames (its stripe
    moves one pixel every 15 ms over a period of two bar heights), so after the first period each
    repaint is one copy of a stored frame.

    A frame is stored with the colour behind the bar painted under it, which makes it opaque: it
    is kept without an alpha channel, so showing it is a plain copy. Anything but the plain 1:1
    drawing of a waiting bar (a value from 0 to 1, or a scaled display) is drawn by the framework's
    look as before, over that colour too. The bar therefore covers its whole area with what the
    view would show there and tells the framework it is opaque, which spares the view and the
    window under it from being painted again for every frame of the bar.
*/
class ProgressBarLook final : public juce::LookAndFeel_V4
{
public:
    /** `behind`: the colour the bar's parent paints under the bar. */
    explicit ProgressBarLook (juce::Colour behind);

    void drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                          double progress, const juce::String& textToShow) override;
    bool isProgressBarOpaque (juce::ProgressBar&) override { return true; }   // see above

    /** How many frames of the waiting animation are stored. */
    int storedFrameCount() const;

    /** The frame of the waiting animation that the framework's look draws now for a bar of that height. */
    static int currentFrame (int height);

private:
    juce::Image drawFrame (juce::ProgressBar& bar, int width, int height, const juce::String& textToShow);

    const juce::Colour behind;
    std::vector<juce::Image> frames;   // by frame number; null until drawn
    int frameWidth = 0, frameHeight = 0;
    juce::Colour frameBackground, frameForeground;
};
