#pragma once

#include "UIComponent.h"
#include "ViewDriver.h"
#include "ViewState.h"

#include <memory>
#include <optional>

//==============================================================================
/** One view on the desktop as the test drives it, with its final boxes and the framework's log
    recorded. Message thread only; at most one at a time.
*/
class ViewSession final
{
public:
    ViewSession();
    ~ViewSession();

    /** Puts the view on the desktop, where its widgets get their accessibility handlers. */
    UIComponent& show (std::unique_ptr<UIComponent> view);

    ViewState shown();
    void clickUpdate();

    /** Waits until the view's final box is on the screen and returns it; nothing when none comes. */
    std::optional<FinalBox> waitForFinalBox();
    /** Presses the box's OK button; true when the update thread then ends. */
    bool pressOkEndsTheThread();

    /** Destroys the view as closing its window does; returns how long that took. */
    double destroyViewMs();

    /** True when the framework logged that it killed a thread by force. */
    bool threadWasKilled() const;

private:
    FinalBoxRecorder boxRecorder;
    RecordingLogger log;
    std::unique_ptr<UIComponent> view;
};
