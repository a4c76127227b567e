#pragma once

#include <vector>

/** One call of a stage operation: the stage it ran as, the stage it returned and the progress it
    left. The USB tests record the calls the updater made; the view tests script the calls a stand-in
    updater makes. */
struct StageCall
{
    int stage;
    int result;
    double progress;
};

/** The calls of one stage, in call order. */
inline std::vector<StageCall> callsOf (const std::vector<StageCall>& calls, int stage)
{
    std::vector<StageCall> ofStage;

    for (const auto& call : calls)
        if (call.stage == stage)
            ofStage.push_back (call);

    return ofStage;
}
