#include "UIComponent.h"

#include "DebugLog.h"
#include "STM32USBUpdater.h"
#include "StageFlow.h"
#include "WindowTexts.h"

namespace
{
    const juce::String infoTextArr[] = { WindowTexts::lookingForZentrak, WindowTexts::zentrakDetected };

    /** Longer than any single USB request can block, so the thread always ends by itself
        and is never killed mid-transfer. */
    constexpr int threadStopTimeoutMs = 2 * STM32USBUpdater::transferTimeoutMs;
    constexpr int dismissPollMs = 50;

    const char* const stoppedByCloseLine = "INFO : update stopped because the window was closed";
    const char* const closedBeforeAnUpdateLine = "INFO : closed before an update started";
} // namespace

//==============================================================================
UIComponent::UIComponent()
    : UIComponent (std::make_unique<STM32USBUpdater>())
{
}

UIComponent::UIComponent (std::unique_ptr<Updater> updaterToUse)
    : juce::Thread ("UpdaterThread"),
      updater (std::move (updaterToUse))
{
    updateButton = std::make_unique<KeyboardButton> ("Update Button");
    addAndMakeVisible (updateButton.get());
    updateButton->setButtonText (TRANS (WindowTexts::updateButton));
    updateButton->addListener (this);

    progressBar = std::make_unique<VBlankProgressBar> (progress);
    addAndMakeVisible (progressBar.get());
    progressBar->setName ("Progress Bar");
    progressBar->setLookAndFeel (&progressBarLook);

    infoText = std::make_unique<juce::DrawableText>();
    addAndMakeVisible (infoText.get());
    infoText->setName ("infoText");

    productLogo = juce::ImageCache::getFromMemory (productLogo_png, productLogo_pngSize);

    setSize (400, 200);

    updateButton->setEnabled (false);
    infoText->setText (infoTextArr[0]);
    infoText->setJustification (juce::Justification::centred);
    infoText->setColour (juce::Colours::white);

    startThread();
}

UIComponent::~UIComponent()
{
    stopAsWhenClosed();

    updateButton.reset();
    progressBar.reset();
    infoText.reset();
}

void UIComponent::stopAsWhenClosed()
{
    if (updater == nullptr)
        return;   // stopped already

    stopThread (threadStopTimeoutMs);
    updater.reset();

    // Said here, once the thread has ended and the device is let go, so that it is the log's last
    // line wherever the close caught the update: in a request, in a wait the device asked for, or
    // in the wait between two passes. The final box's line, logged as the box opened, is said again
    // when a line came after it (a signal's while the box showed), so that it stays the last.
    if (updateUnderWay)
        DebugLog::write (stoppedByCloseLine);
    else if (finalBoxLine.isEmpty())
        DebugLog::writeToFileOnly (closedBeforeAnUpdateLine);
    else if (DebugLog::linesToFile() != linesToFileAtFinalBox)
        DebugLog::writeToFileOnly (finalBoxLine);
}

//==============================================================================
void UIComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::black);
    g.drawImageWithin (productLogo, 0, 1, 400, 50, juce::RectanglePlacement::centred, false);

    g.setColour (juce::Colours::white);
    // The context starts with the default typeface, plain: only its height is set, a call JUCE 7 and
    // JUCE 8 share (their Font constructors differ).
    g.setFont (15.0f);
    g.drawText (juce::String (WindowTexts::headingBeforeVersion) + Updater::firmwareVersion,
                0, 65, 400, 20, juce::Justification::centred, true);
}

void UIComponent::resized()
{
    updateButton->setBounds (150, 165, 100, 24);
    progressBar->setBounds (40, 125, 320, 24);
    infoText->setBoundingBox (juce::Parallelogram<float> (juce::Rectangle<float> (0.0f, 90.0f, 400.0f, 20.0f)));
}

void UIComponent::buttonClicked (juce::Button* button)
{
    if (button == updateButton.get())
    {
        updateRequested = true;
        // Wakes the update thread from its wait between passes, so the update starts on the next
        // pass at once instead of up to one poll interval after the click.
        pause.wake();
    }
}

//==============================================================================
void UIComponent::changeView (std::function<void (UIComponent&)> change)
{
    // Messages leave in the order they are posted, so the view sees the changes in the order this
    // thread made them, and this thread never waits for the message thread.
    juce::MessageManager::callAsync ([view = juce::Component::SafePointer<UIComponent> (this), change = std::move (change)]
    {
        if (view != nullptr)
            change (*view);
    });
}

void UIComponent::updateInfoText (const juce::String& text)
{
    changeView ([text] (UIComponent& view) { view.infoText->setText (text); });
}

void UIComponent::showDetectedDevice (bool detected)
{
    changeView ([detected] (UIComponent& view)
    {
        view.infoText->setText (infoTextArr[detected ? 1 : 0]);
        view.updateButton->setEnabled (detected);

        // The one thing to do next takes the keys, as a desktop's default button does; disabled, the
        // framework has already moved the focus away from it. Only within the active window: on X11
        // the framework would take the keyboard from the window the musician is typing in, whose
        // Space or Return would then start an update. An inactive window hands the keys to the
        // enabled button once it is activated.
        if (detected && view.isInActiveWindow())
            view.updateButton->grabKeyboardFocus();
    });
}

bool UIComponent::isInActiveWindow() const
{
    const auto* window = getPeer();
    return window != nullptr && window->isFocused();
}

void UIComponent::showUpdateStarting()
{
    changeView ([] (UIComponent& view)
    {
        view.infoText->setText (WindowTexts::initialising);
        view.updateButton->setEnabled (false);
        view.updateButton->setButtonText (WindowTexts::pleaseWait);
    });
}

bool UIComponent::startRequestedUpdate()
{
    // A view that is being closed starts nothing: the request stays pending with the window gone.
    if (threadShouldExit() || ! updateRequested.exchange (false))
        return false;

    showUpdateStarting();
    updateUnderWay = true;
    return true;
}

juce::String UIComponent::finalTitle (int stage)
{
    return stage == stageComplete ? WindowTexts::updateComplete : WindowTexts::updateFailed;
}

juce::String UIComponent::finalMessage (const juce::String& exitText)
{
    return exitText + WindowTexts::afterExitText;
}

juce::String UIComponent::finalBoxLogLine (const juce::String& title, const juce::String& message)
{
    // The box's lines, breaks and tab as one blank each: one line of the log.
    auto words = juce::StringArray::fromTokens (message, " \t\r\n", "");
    words.removeEmptyStrings();
    return "INFO : the final box: " + title + ": " + words.joinIntoString (" ");
}

void UIComponent::showFinalMessage (int stage)
{
    // The box is opened by a message to the message thread, and this thread waits for its OK.
    // Opening it from here directly would block until the message thread takes it up, which it
    // never does while the window is being closed and waits for this thread to end.
    auto dismissed = std::make_shared<juce::WaitableEvent>();
    const auto title = finalTitle (stage);
    const auto message = finalMessage (updater->getExitInfoString());
    finalBoxLine = finalBoxLogLine (title, message);
    // Logged now, not at exit: the run has ended as the box says even if the program is killed
    // before its OK. The file's alone: standard error keeps the lines it always had.
    DebugLog::writeToFileOnly (finalBoxLine);
    linesToFileAtFinalBox = DebugLog::linesToFile();

    if (threadShouldExit())
        return;   // the window is going: there is no box left to show, and no OK to wait for

    juce::MessageManager::callAsync ([dismissed, title, message]
    {
        juce::AlertWindow::showMessageBoxAsync (juce::AlertWindow::InfoIcon, title, message, WindowTexts::okButton, nullptr,
                                                juce::ModalCallbackFunction::create ([dismissed] (int) { dismissed->signal(); }));
    });

    while (! threadShouldExit() && ! dismissed->wait (dismissPollMs)) {}
}

void UIComponent::run()
{
    int stage = stageDetect;

    while (! threadShouldExit())
    {
        if ((unsigned int) stage > stageFailed)
        {
            jassertfalse;
        }
        else if (stage == stageDetect)
        {
            const int change = updater->detectDeviceChange();

            if (change == -1)
            {
                stage = stageFailed;
            }
            else
            {
                if (change != 0)
                    showDetectedDevice (updater->isDeviceDetected());

                if (startRequestedUpdate())
                    stage = stagePrepare;
            }
        }
        else if (stage == stageComplete || stage == stageFailed)
        {
            updateUnderWay = false;
            showFinalMessage (stage);
            signalThreadShouldExit();
        }
        else if (const auto* step = stageStepFor (stage))
        {
            stage = ((*updater).*step->operation) (progress);

            if (stage == step->advancesTo)
            {
                updateInfoText (step->infoTextThen);
                progress = 0.0;
            }
        }

        pause.wait (updater->pollInterval());
    }

    // Closed after the update's last step succeeded, before its box: the update is over all the
    // same, so the log says so with the box's line instead of the stop line.
    if (stage == stageComplete && updateUnderWay.exchange (false))
        showFinalMessage (stage);

    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
