#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <string>

//==============================================================================
/** A text where the program puts it: the font it is drawn in and the area it must fit whole, in
    the window's own units (pixels at a desktop scale of 100 %). */
struct TextPlace
{
    juce::String what;   // which text it is, for the message
    juce::String text;
    juce::Font font;
    juce::Rectangle<float> area;
};

/** Empty when each line of the text fits its area whole, drawn at the scale (1 for 100 %, 2 for
    200 %); otherwise what does not fit, and by how much. */
std::optional<std::string> misfit (const TextPlace& place, float scale);
