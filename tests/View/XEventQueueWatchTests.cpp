// GoogleTest first: the X headers define names it uses.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "ViewDriver.h"
#include "platform/LinuxXEventQueueWatch.h"


namespace
{
    struct CountedPaints final : public juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            ++paints;
            g.fillAll (juce::Colours::black);
        }

        int paints = 0;
    };

    /** A window exposed by another client, whose exposure the framework's connection then reads
        during a round trip of its own, as the framework's does when it raises a window or the size
        hold's does when it reads the hints: the exposure waits in Xlib's queue, the socket empty. */
    class ExposureLeftInTheQueue
    {
    public:
        explicit ExposureLeftInTheQueue (juce::Component& window)
        {
            const auto handle = (::Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
            XEvent exposure {};
            exposure.xexpose.type = Expose;
            exposure.xexpose.window = handle;
            exposure.xexpose.width = window.getWidth();
            exposure.xexpose.height = window.getHeight();
            XSendEvent (other, handle, False, NoEventMask, &exposure);   // to the window's maker
            XSync (other, False);

            juce::XWindowSystemUtilities::ScopedXLock lock;
            auto* framework = juce::XWindowSystem::getInstance()->getDisplay();
            XSync (framework, False);
            waitingAfterRoundTrip = XEventsQueued (framework, QueuedAlready);
        }

        ~ExposureLeftInTheQueue() { XCloseDisplay (other); }

        int waitingAfterRoundTrip = 0;

    private:
        ::Display* const other = XOpenDisplay (nullptr);
        JUCE_DECLARE_NON_COPYABLE (ExposureLeftInTheQueue)
    };

    struct ExposureInTheQueue : public ::testing::Test
    {
        void SetUp() override
        {
            if (const auto reason = missingDisplay())
                GTEST_SKIP() << *reason;

            window.setSize (120, 60);
            window.addToDesktop (0);
            window.setVisible (true);
            ASSERT_TRUE (pumpUntil ([this] { return window.paints > 0; })) << "the window's first paint";
            // What showing it brought is taken, and the first paint's completion.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        }

        const XEventQueueWatch watch;
        CountedPaints window;
    };
} // namespace

// On a bare server nothing else arrives to wake the framework: without the watch the window is
// never painted again.
TEST_F (ExposureInTheQueue, IsPaintedWhenNoOtherEventArrives)
{
    const auto paintsBefore = window.paints;
    const ExposureLeftInTheQueue exposure (window);
    ASSERT_GT (exposure.waitingAfterRoundTrip, 0) << "events in Xlib's queue after the round trip";

    EXPECT_TRUE (pumpUntil ([&] { return window.paints > paintsBefore; }, 3000))
        << "the exposure waiting in Xlib's queue: not painted within 3 s";
}
