#include "FinalBoxLook.h"

#include "platform/Platform.h"

namespace
{
    /** The window the box belongs to: its associated component's, or else the program's window,
        the other lasting one on the desktop. */
    juce::ComponentPeer* ownerOf (const juce::Component& box, const juce::Component* associatedComponent)
    {
        if (associatedComponent != nullptr)
            return associatedComponent->getPeer();

        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            if (auto* peer = juce::ComponentPeer::getPeer (i);
                &peer->getComponent() != &box && (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) == 0)
                return peer;

        return nullptr;
    }
} // namespace

juce::AlertWindow* FinalBoxLook::createAlertWindow (const juce::String& title, const juce::String& message,
                                                    const juce::String& button1, const juce::String& button2,
                                                    const juce::String& button3, juce::MessageBoxIconType iconType,
                                                    int numButtons, juce::Component* associatedComponent)
{
    auto* box = LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3,
                                                   iconType, numButtons, associatedComponent);

    if (box->getNumButtons() == 1)
        for (auto* child : box->getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child))
                button->addShortcut (juce::KeyPress (juce::KeyPress::spaceKey));

    // The framework centres the box on the active window, 12 pixels inside the user area of that
    // window's display, and then grows it by 25 pixels on each side keeping its centre: beside a window
    // near an edge of the screen it stood 13 pixels past the edge, its icon and title cut off. Grown
    // so little, it lies mostly on that display still, which is the one its bounds find. The box is
    // laid out no more once shown, so this place holds.
    box->setBounds (box->getBounds().constrainedWithin (box->getParentMonitorArea()));

    // On the desktop already, not yet shown.
    if (auto* owner = ownerOf (*box, associatedComponent); owner != nullptr && box->getPeer() != nullptr)
        Platform::belongTo (*box->getPeer(), *owner);

    return box;
}
