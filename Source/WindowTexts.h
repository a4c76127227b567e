#pragma once

//==============================================================================
/** Every text the window and its final box show, byte for byte, and nowhere else in the program.
    The view takes them from here, and so do the tests: the C++ ones include this file, the Python
    ones read it (tests/common/window_texts.py), and the documentation check compares what the pages
    quote with it. That reader takes each text as one string literal on one line: keep them so.
*/
namespace WindowTexts
{
    // The info text, while the view waits for a Zentrak and then through the update's stages.
    inline constexpr char lookingForZentrak[] = "Looking for Zentrak ... ";
    inline constexpr char zentrakDetected[] = "Zentrak detected - click Update to start...";
    inline constexpr char initialising[] = "Initialising ...";
    inline constexpr char erasing[] = "Erasing ...";
    inline constexpr char programming[] = "Programming ...";
    inline constexpr char tidyingUp[] = "Tidying up ...";
    inline constexpr char finished[] = "Finished";

    // The button, before the click and from then on.
    inline constexpr char updateButton[] = "Update";
    inline constexpr char pleaseWait[] = "Please wait";

    // The heading, which ends with the version of the firmware the program carries.
    inline constexpr char headingBeforeVersion[] = "This will update the Zentrak firmware to version ";

    // The final box: its title, what follows the exit text, and its one button.
    inline constexpr char updateComplete[] = "Update Complete";
    inline constexpr char updateFailed[] = "Update Failed";
    inline constexpr char afterExitText[] = "\n\n\n\tPress OK to exit";
    inline constexpr char okButton[] = "OK";
} // namespace WindowTexts
