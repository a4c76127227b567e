#pragma once

#include "Updater.h"
#include "WindowTexts.h"

//==============================================================================
/** How an update moves through its working stages: the operation each stage calls once per pass,
    the result that moves the update on, and the info text the view shows from then on. Any other
    result (the same stage again, or stageFailed) changes neither the text nor the progress.
*/
struct StageStep
{
    int stage;
    int (Updater::*operation) (Progress&);
    int advancesTo;
    const char* infoTextThen;
};

inline constexpr StageStep stageFlow[] = {
    { stagePrepare,    &Updater::prepareDevice,    stageErase,      WindowTexts::erasing },
    { stageErase,      &Updater::eraseDevice,      stageProgram,    WindowTexts::programming },
    { stageProgram,    &Updater::updateDevice,     stagePostUpdate, WindowTexts::tidyingUp },
    { stagePostUpdate, &Updater::postUpdateDevice, stageComplete,   WindowTexts::finished },
};

/** The step of a working stage (stagePrepare to stagePostUpdate); nullptr for any other stage. */
inline const StageStep* stageStepFor (int stage) noexcept
{
    for (const auto& step : stageFlow)
        if (step.stage == stage)
            return &step;

    return nullptr;
}
