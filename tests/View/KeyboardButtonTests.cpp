// The Update button and the keyboard: the keys that press it, and the focus it draws.

#include "BarPixels.h"
#include "KeyboardButton.h"
#include "ViewDriver.h"

#include <gtest/gtest.h>

namespace
{
    /** Pixels whose brightness differs by more than a person can miss: the ring, not the slight
        change of saturation with which the framework's button marks its focus. */
    int clearlyDifferingPixels (const juce::Image& a, const juce::Image& b)
    {
        int count = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                count += std::abs (a.getPixelAt (x, y).getPerceivedBrightness()
                                   - b.getPixelAt (x, y).getPerceivedBrightness()) > 0.25f ? 1 : 0;
        return count;
    }

    struct UpdateButtonKeys : public ::testing::Test
    {
        void SetUp() override
        {
            if (const auto reason = missingDisplay())
                GTEST_SKIP() << *reason;

            button.setSize (100, 24);   // the view's
            button.onClick = [this] { ++clicks; };
        }

        KeyboardButton button { "Update Button" };
        int clicks = 0;
    };
} // namespace

TEST_F (UpdateButtonKeys, ReturnAndSpacePressItWhileItIsEnabledAndNoOtherKeyDoes)
{
    const struct { int key; bool enabled; bool pressed; } cases[] = {
        { juce::KeyPress::returnKey, true, true },  { juce::KeyPress::spaceKey, true, true },
        { juce::KeyPress::returnKey, false, false }, { juce::KeyPress::spaceKey, false, false },
        { juce::KeyPress::tabKey, true, false },     { juce::KeyPress::escapeKey, true, false }, { 'u', true, false },
    };
    for (const auto& c : cases)
    {
        clicks = 0;
        button.setEnabled (c.enabled);
        EXPECT_EQ (button.keyPressed (juce::KeyPress (c.key)), c.pressed) << "key " << c.key << ", enabled " << c.enabled;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);   // a press clicks by a message
        EXPECT_EQ (clicks, c.pressed ? 1 : 0) << "key " << c.key << ", enabled " << c.enabled;
    }
}

TEST_F (UpdateButtonKeys, DrawsTheFocusItHoldsAsARingAPersonSees)
{
    // A window as the program's is: one a window manager gives the keyboard to when it appears.
    button.addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
    button.setVisible (true);
    // Asked again until it has it: asked before a window manager has mapped the window, the X
    // server refuses the focus.
    ASSERT_TRUE (pumpUntil ([this]
    {
        if (! button.hasKeyboardFocus (false))
            button.grabKeyboardFocus();
        return button.hasKeyboardFocus (false);
    })) << "the button never got the focus";
    const auto focused = button.createComponentSnapshot (button.getLocalBounds());

    button.giveAwayKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([this] { return ! button.hasKeyboardFocus (false); }));
    const auto unfocused = button.createComponentSnapshot (button.getLocalBounds());

    // A ring of two pixels inside the edge is about 400 pixels; the saturation change makes none.
    EXPECT_GE (clearlyDifferingPixels (focused, unfocused), 300);
    EXPECT_GT (differingPixels (focused, unfocused), 0);
}
