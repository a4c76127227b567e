/*
 * Measures a text's height and then its line widths against its place at one scale, returning a
 * message about the first excess found.
 */
#include "TextFit.h"

std::optional<std::string> misfit (const TextPlace& place, float scale)
{
    // Font and area are both scaled before measuring, so the message gives pixels at that scale: a
    // width of 400 becomes 800 at 2.
    const auto font = place.font.withHeight (place.font.getHeight() * scale);
    const auto area = place.area * scale;
    const auto lines = juce::StringArray::fromLines (place.text);
    const auto where = " in " + font.getTypefacePtr()->getName() + " at " + juce::String (juce::roundToInt (scale * 100))
                     + " %";

    // Two lines of height 15 need 30 and fail in 20; an exact fit passes.
    if (font.getHeight() * (float) lines.size() > area.getHeight())
        return (juce::String (lines.size()) + " lines of the " + place.what + " \"" + place.text + "\" are "
                + juce::String (font.getHeight() * (float) lines.size(), 1) + " pixels high" + where + "; its place is "
                + juce::String (area.getHeight(), 1)).toStdString();

    for (const auto& line : lines)
    {
        // Measured as drawn: a tab's advance is the font's own, as where the box lays its text out.
        const auto width = font.getStringWidthFloat (line);

        // The first line too wide ends the check, so later ones go unreported.
        if (width > area.getWidth())
            return ("the " + place.what + " \"" + line + "\" is " + juce::String (width, 1) + " pixels wide" + where
                    + "; its place is " + juce::String (area.getWidth(), 1)).toStdString();
    }

    return std::nullopt;
}
