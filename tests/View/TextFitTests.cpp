// Every text of the window and of the final box fits its place whole, in the typeface the framework
// finds (run by `tests/common/fonts.py run --family FAMILY`, in that family alone) and at 100 % and
// 200 %: the texts the view shows through a whole update, the heading, and the final box of every
// exit text in the program's source.

#include "ExitTexts.h"
#include "FinalBoxLook.h"
#include "ScriptedUpdater.h"
#include "TextFit.h"
#include "ViewSession.h"
#include "WindowTexts.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <vector>

namespace
{
    const juce::String heading = juce::String (WindowTexts::headingBeforeVersion) + Updater::firmwareVersion;
    const juce::Rectangle<float> headingArea { 0.0f, 65.0f, 400.0f, 20.0f };
    const juce::Rectangle<int> infoTextRow { 0, 90, 400, 20 };
    // The framework's box: the gap it keeps inside its edges, and the top of its text.
    constexpr int boxEdgeGap = 10, boxTextTop = 30;
    const float scales[] = { 1.0f, 2.0f };

    const StageScript wholeUpdate {
        { stagePrepare, stageErase, 1.0 }, { stageErase, stageProgram, 1.0 },
        { stageProgram, stagePostUpdate, 1.0 }, { stagePostUpdate, stageComplete, 1.0 },
    };

    /** The button's text has room where the framework's own measure says the button fits it. */
    TextPlace buttonPlace (juce::TextButton& button, const juce::String& what)
    {
        auto& look = button.getLookAndFeel();
        const auto room = button.getWidth() - (look.getTextButtonWidthToFitText (button, button.getHeight())
                                               - look.getTextButtonFont (button, button.getHeight()).getStringWidth (button.getButtonText()));
        return { what, button.getButtonText(), look.getTextButtonFont (button, button.getHeight()),
                 { 0.0f, 0.0f, (float) room, (float) button.getHeight() } };
    }

    /** The lit pixel (text, white on the dark ground of the window and the box) that lies in the
        area of the picture, drawn at the scale, if any. */
    std::optional<juce::Point<int>> litPixelIn (const juce::Image& picture, juce::Rectangle<int> area, float scale)
    {
        const auto pixelArea = (area.toFloat() * scale).toNearestInt();
        const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readOnly);

        for (int y = pixelArea.getY(); y < pixelArea.getBottom(); ++y)
            for (int x = pixelArea.getX(); x < pixelArea.getRight(); ++x)
                if (pixels.getPixelColour (x, y).getBrightness() > 0.5f)
                    return juce::Point<int> { x, y };

        return std::nullopt;
    }

    std::string cutText (const char* what, juce::Point<int> at, float scale)
    {
        return std::string ("the ") + what + " is cut: it reaches (" + std::to_string (at.x) + ", " + std::to_string (at.y)
             + ") at " + std::to_string (juce::roundToInt (scale * 100)) + " % in " + juce::Font (15.0f).getTypefacePtr()->getName().toStdString();
    }

    /** A text cut at the left or right end of its row reaches the row's first or last column. */
    std::optional<std::string> cutAtEnds (const juce::Image& picture, juce::Rectangle<int> row, float scale, const char* what)
    {
        for (const auto& end : { row.withWidth (1), row.withLeft (row.getRight() - 1) })
            if (const auto at = litPixelIn (picture, end, scale))
                return cutText (what, *at, scale);

        return std::nullopt;
    }

    /** The final box wraps its message to its width and grows to hold it; a text that does not fit
        it reaches the gap the box keeps inside its right edge (its outline left out), or stands
        where its button stands. Its button must hold its word, as the framework measures it. */
    std::vector<std::string> finalBoxMisfits (FinalBoxLook& look, const juce::String& title, const juce::String& message)
    {
        std::unique_ptr<juce::AlertWindow> box (look.createAlertWindow (title, message, WindowTexts::okButton, {}, {},
                                                                         juce::AlertWindow::InfoIcon, 1, nullptr));
        juce::TextButton* button = nullptr;
        for (auto* child : box->getChildren())
            if (auto* found = dynamic_cast<juce::TextButton*> (child))
                button = found;

        std::vector<std::string> misfits;
        const juce::Rectangle<int> rightGap { box->getWidth() - boxEdgeGap + 2, boxTextTop, boxEdgeGap - 4,
                                              button->getY() - boxTextTop };
        for (const auto scale : scales)
        {
            const auto picture = box->createComponentSnapshot (box->getLocalBounds(), true, scale);
            if (const auto at = litPixelIn (picture, rightGap, scale))
                misfits.push_back (cutText ("final box's text", *at, scale) + " (\"" + message.toStdString() + "\")");
            if (const auto found = misfit (buttonPlace (*button, "final box's button"), scale))
                misfits.push_back (*found);
        }

        return misfits;
    }
} // namespace

//==============================================================================
TEST (TextFit, SaysWhichTextDoesNotFitAndByHowMuch)
{
    const juce::Font font (15.0f);
    const juce::Rectangle<float> line { 0.0f, 0.0f, 400.0f, 20.0f };
    const struct
    {
        TextPlace place;
        float scale;
        const char* expected;   // a regular expression; empty: it fits
    } cases[] = {
        { { "info text", "Erasing ...", font, line }, 1.0f, "" },
        { { "info text", "Erasing ...", font, line }, 2.0f, "" },
        { { "info text", juce::String::repeatedString ("Erasing ... ", 10), font, line }, 1.0f,
          "the info text \"(Erasing \\.\\.\\. ){10}\" is [0-9]+\\.[0-9] pixels wide in .+ at 100 %; its place is 400\\.0" },
        { { "info text", juce::String::repeatedString ("Erasing ... ", 10), font, line }, 2.0f,
          "the info text \"(Erasing \\.\\.\\. ){10}\" is [0-9]+\\.[0-9] pixels wide in .+ at 200 %; its place is 800\\.0" },
        { { "heading", "Erasing ...\nProgramming ...", font, line }, 1.0f,
          "2 lines of the heading \"Erasing \\.\\.\\.\nProgramming \\.\\.\\.\" are 3[0-9]\\.[0-9] pixels high in .+ at 100 %; "
          "its place is 20\\.0" },
    };

    for (const auto& c : cases)
    {
        const auto found = misfit (c.place, c.scale);
        SCOPED_TRACE (c.place.text + " at " + juce::String (c.scale));

        if (*c.expected == '\0')
        {
            EXPECT_EQ (found, std::nullopt);
            continue;
        }

        ASSERT_TRUE (found.has_value());
        EXPECT_TRUE (std::regex_match (*found, std::regex (c.expected))) << *found;
    }
}

//==============================================================================
class TextsFit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto reason = missingDisplay())
            GTEST_SKIP() << *reason;

        // The family fonts.py was asked for must be the one drawn in, or this checks another.
        if (const auto* family = std::getenv ("ZENTRAK_FONT_FAMILY"))
        {
            ASSERT_EQ (juce::Font (15.0f).getTypefacePtr()->getName(), juce::String (family));
        }

        session = std::make_unique<ViewSession>();
    }

    std::shared_ptr<Bench> bench = std::make_shared<Bench>();
    std::unique_ptr<ViewSession> session;
};

TEST_F (TextsFit, EveryTextOfTheWindowAndOfTheFinalBox)
{
    auto& view = session->show (std::make_unique<UIComponent> (
        std::make_unique<ScriptedUpdater> (wholeUpdate, "Guru meditation 0x999.", bench)));
    bench->view = &view;

    std::vector<ViewState> states { session->shown() };
    bench->zentraksAttached = 1;
    ASSERT_TRUE (pumpUntil ([&] { return session->shown().buttonEnabled; }));
    states.push_back (session->shown());

    std::vector<juce::Image> pictures;
    for (const auto scale : scales)
        pictures.push_back (view.createComponentSnapshot (view.getLocalBounds(), true, scale));

    session->clickUpdate();
    ASSERT_TRUE (session->waitForFinalBox().has_value());
    for (const auto& call : bench->calls())
        states.push_back (*call.view);
    ASSERT_TRUE (pumpUntil ([&] { return session->shown().infoText == WindowTexts::finished; }));
    states.push_back (session->shown());

    juce::DrawableText* infoText = nullptr;
    for (auto* child : view.getChildren())
        if (child->getName() == "infoText")
            infoText = dynamic_cast<juce::DrawableText*> (child);
    auto& button = dynamic_cast<juce::TextButton&> (updateButtonOf (view));
    ASSERT_NE (infoText, nullptr);

    std::vector<TextPlace> places { { "heading", heading, juce::Font (15.0f), headingArea } };
    std::set<juce::String> buttonTexts;
    for (const auto& state : states)
    {
        places.push_back ({ "info text", state.infoText, infoText->getFont(), infoText->getBoundingBox().getBoundingBox() });
        buttonTexts.insert (state.buttonText);
    }
    const auto shownButtonText = button.getButtonText();
    for (const auto& text : buttonTexts)
    {
        button.setButtonText (text);
        places.push_back (buttonPlace (button, "Update button's text"));
    }
    button.setButtonText (shownButtonText);

    std::set<std::string> misfits;
    for (const auto scale : scales)
        for (const auto& place : places)
            if (const auto found = misfit (place, scale))
                misfits.insert (*found);

    for (size_t i = 0; i < pictures.size(); ++i)
        for (const auto& [row, what] : { std::pair { headingArea.toNearestInt(), "heading" }, std::pair { infoTextRow, "info text" } })
            if (const auto cut = cutAtEnds (pictures[i], row, scales[i], what))
                misfits.insert (*cut);

    FinalBoxLook look;
    const auto texts = exitTexts (juce::File (ZENTRAK_SOURCE_DIR));
    for (const auto& exitText : texts)
        for (const auto stage : { stageComplete, stageFailed })
            for (const auto& found : finalBoxMisfits (look, UIComponent::finalTitle (stage), UIComponent::finalMessage (exitText)))
                misfits.insert (found);

    EXPECT_EQ (misfits, std::set<std::string> {});
    EXPECT_GT (places.size(), 5u) << "the window's texts were not all found";
    EXPECT_GT (texts.size(), 10u) << "the exit texts were not all found";
    EXPECT_TRUE (session->pressOkEndsTheThread());
}
