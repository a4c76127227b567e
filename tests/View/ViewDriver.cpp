/*
 * Drives JUCE windows from the message thread for tests. pumpUntil is the core: it runs the
 * message loop in short slices until a condition holds, with a watchdog thread that aborts the
 * process if a slice never returns. The box helpers find an alert box on the desktop, click it or
 * close it, and need the loop pumped for the effect to show. The recorder and the logger collect
 * what was displayed and logged for later checks.
 */
#include "ViewDriver.h"

#include "WindowTexts.h"

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace
{
    /** Ends the test binary when the message loop does not come back in time. The message thread
        is then blocked for good (a deadlock), and waiting on would hang the whole test run. */
    class MessageLoopWatchdog final
    {
    public:
        explicit MessageLoopWatchdog (int limitMs)
            : watcher ([this, limitMs] {
                  std::unique_lock<std::mutex> guard (lock);

                  // The wait gives up the lock, so the destructor can set done. The predicate
                  // covers spurious wake-ups and a notification sent before the wait began.
                  if (! finished.wait_for (guard, std::chrono::milliseconds (limitMs), [this] { return done; }))
                  {
                      std::cerr << "FATAL: the message loop has not come back for " << limitMs
                                << " ms: the message thread is blocked (deadlock)" << std::endl;
                      std::abort();
                  }
              })
        {
        }

        ~MessageLoopWatchdog()
        {
            {
                const std::lock_guard<std::mutex> guard (lock);
                done = true;
            }

            finished.notify_one();
            watcher.join();
        }

    private:
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        // Declared last, because members are built in declaration order and the thread uses the
        // other three as soon as it starts.
        std::thread watcher;
    };
} // namespace

juce::AlertWindow* FinalBoxRecorder::createAlertWindow (const juce::String& title, const juce::String& message,
                                                        const juce::String& button1, const juce::String& button2,
                                                        const juce::String& button3, juce::MessageBoxIconType iconType,
                                                        int numButtons, juce::Component* associatedComponent)
{
    const juce::String texts[] = { button1, button2, button3 };
    // Keeps only the buttons in use: numButtons 2 stores button1 and button2, and the clamp keeps
    // the range inside the array.
    boxes.push_back ({ title, message, { texts, texts + juce::jlimit (0, 3, numButtons) } });

    return LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3,
                                              iconType, numButtons, associatedComponent);
}

bool RecordingLogger::contains (const juce::String& fragment) const
{
    // Lines may be logged from other threads while a test searches them.
    const std::lock_guard<std::mutex> guard (lock);
    return lines.joinIntoString ("\n").contains (fragment);
}

void RecordingLogger::logMessage (const juce::String& message)
{
    const std::lock_guard<std::mutex> guard (lock);
    lines.add (message);
}

//==============================================================================
std::optional<std::string> missingDisplay()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return "DISPLAY is not set: these tests need an X display (run them under Xvfb)";

    // Reached only with DISPLAY set, so the getenv result below is not null.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return std::string ("the X display ") + std::getenv ("DISPLAY") + " cannot be reached";

    return std::nullopt;
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    // Fires 10 s after the normal timeout, 30 s by default, so an ordinary timeout returns false
    // first.
    const MessageLoopWatchdog watchdog (timeoutMs + 10000);
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    // The condition is tested before the deadline, so one that already holds gives true without
    // pumping.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

juce::AlertWindow* findAlertBox()
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            return box;

    return nullptr;
}

bool pressOk (juce::AlertWindow& box)
{
    for (auto* child : box.getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == WindowTexts::okButton)
        {
            // The click is posted as a message, so it takes effect only once the loop runs again.
            button->triggerClick();
            return true;
        }
    }

    return false;
}

void dismissAlertBoxes()
{
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pumpUntil ([] { return findAlertBox() == nullptr; });
}
