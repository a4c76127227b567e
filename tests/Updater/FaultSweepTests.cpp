// One fault at one control transfer of a whole update, for each transfer and each kind of fault.
// The update must end in the stage the fault hit, with that stage's code, or complete with the
// image in flash; and the device, plugged in again, must always take a second, complete update.
#include "UpdaterTestBench.h"

#include <chrono>
#include <iostream>
#include <map>
#include <tuple>

namespace
{
    using zsim::RequestKind;

    /** A device that stops answering costs the sweep this much per run. */
    constexpr int sweepTransferTimeoutMs = 100;

    struct FaultKind
    {
        const char* name;
        RequestKind hits;                          // the requests the fault can be put at
        std::string (*faultFor) (unsigned occurrence);
        bool showsAtNextCommand;                   // the device refuses the next command, which may be the next stage's
    };

    std::ostream& operator<< (std::ostream& out, const FaultKind& kind)
    {
        return out << kind.name;
    }

    const FaultKind faultKinds[] = {
        { "unplug", RequestKind::Any, [] (unsigned k) { return "unplug@request#" + std::to_string (k); }, false },
        { "stall", RequestKind::Any, [] (unsigned k) { return "stall@request#" + std::to_string (k); }, false },
        // The command or data block is not carried out and the device ends it in dfuERROR.
        { "error", RequestKind::Block, [] (unsigned k) { return "error:errTARGET@block#" + std::to_string (k); }, true },
        // Replies of 0 to 5 bytes by turns. A command whose status reply is cut short has been
        // sent, so the program goes on; the device, still busy with it, refuses the next one.
        { "short", RequestKind::GetStatus,
          [] (unsigned k) { return "short-status:" + std::to_string (k % 6) + "@getstatus#" + std::to_string (k); }, true },
        { "noanswer", RequestKind::Any, [] (unsigned k) { return "noanswer@request#" + std::to_string (k); }, false },
    };

    bool isOfKind (const zsim::TranscriptEntry& request, RequestKind kind)
    {
        const auto& setup = request.setup;

        switch (kind)
        {
            case RequestKind::GetStatus: return setup.bmRequestType == 0xA1 && setup.bRequest == 3;
            case RequestKind::Block:     return setup.bmRequestType == 0x21 && setup.bRequest == 1 && ! request.outData.empty();
            default:                     return true;
        }
    }

    /** What sort of request it is: type, request code, block number (0, 1 or data) and command code. */
    std::tuple<int, int, int, int> sortOf (const zsim::TranscriptEntry& request)
    {
        const auto& setup = request.setup;
        const int command = setup.bRequest == 1 && setup.wValue == 0 && ! request.outData.empty() ? request.outData[0] : -1;
        return { setup.bmRequestType, setup.bRequest, std::min<int> (setup.wValue, 2), command };
    }

    /** A request the sweep puts a fault at: its number among the requests of the fault's kind,
        and the stage that sends it. */
    struct Target
    {
        unsigned occurrence;
        int stage;
    };

    const char* codePrefixOf (int stage)
    {
        switch (stage)
        {
            case stagePrepare: return "Guru meditation 0x2";
            case stageErase:   return "Guru meditation 0x3";
            default:           return "Guru meditation 0x4";
        }
    }

    struct Tally
    {
        unsigned runs = 0, failedWithItsCode = 0, completedWithImage = 0, secondUpdatesComplete = 0;
        std::chrono::milliseconds longestRun {};
    };

    /** The profile of the device swept, and the kind of fault. */
    using SweepCase = std::tuple<const char*, FaultKind>;

    class FaultSweep : public UpdaterOnBus,
                       public ::testing::WithParamInterface<SweepCase>
    {
    protected:
        const char* profile() const { return std::get<0> (GetParam()); }

        /** The requests of a clean update, each with the stage that sends it. */
        std::vector<std::pair<zsim::TranscriptEntry, int>> cleanUpdate()
        {
            auto& device = plugWith (profile(), "");
            makeUpdater (image);
            detect();

            std::vector<unsigned> requestsBeforeCall;
            const auto calls = runStages (10000, [&] { requestsBeforeCall.push_back (device.model().requestCount()); });
            EXPECT_EQ (stageComplete, calls.back().result);

            std::vector<std::pair<zsim::TranscriptEntry, int>> requests;

            for (const auto& request : device.model().transcript())
            {
                size_t call = 0;

                while (call + 1 < requestsBeforeCall.size() && requestsBeforeCall[call + 1] < request.number)
                    ++call;

                requests.push_back ({ request, calls[call].stage });
            }

            closeUpdater();
            unplug (device);
            return requests;
        }

        /** Every request the fault can be put at, or the first and the last of each sort in each stage. */
        std::vector<Target> targets (RequestKind kind, bool everyRequest)
        {
            std::map<std::pair<int, std::tuple<int, int, int, int>>, std::pair<Target, Target>> firstAndLast;
            std::vector<Target> all;
            unsigned occurrence = 0;

            for (const auto& [request, stage] : cleanUpdate())
            {
                if (! isOfKind (request, kind))
                    continue;

                const Target target { ++occurrence, stage };
                all.push_back (target);

                const auto key = std::make_pair (stage, sortOf (request));
                const auto found = firstAndLast.find (key);

                if (found == firstAndLast.end())
                    firstAndLast.emplace (key, std::make_pair (target, target));
                else
                    found->second.second = target;
            }

            if (everyRequest)
                return all;

            std::vector<Target> some;

            for (const auto& [key, ends] : firstAndLast)
            {
                some.push_back (ends.first);

                if (ends.second.occurrence != ends.first.occurrence)
                    some.push_back (ends.second);
            }

            return some;
        }

        void faultAt (const FaultKind& kind, const Target& target, Tally& tally)
        {
            const auto fault = kind.faultFor (target.occurrence);
            SCOPED_TRACE (fault);

            auto& device = plugWith (profile(), fault);
            FlashCheck flash (device.model());
            makeUpdater (image).setTransferTimeout (sweepTransferTimeoutMs);
            detect();

            const auto start = std::chrono::steady_clock::now();
            const auto calls = runStages();
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);

            ++tally.runs;
            tally.longestRun = std::max (tally.longestRun, took);

            if (calls.back().result == stageComplete)
            {
                // The device got over the fault by itself: then the image must be there.
                flash.expectImageWritten (image);
                ++tally.completedWithImage;
            }
            else
            {
                const int failedIn = calls.back().stage;
                const bool rightStage = failedIn == target.stage
                                        || (kind.showsAtNextCommand && failedIn == target.stage + 1);
                const bool itsCode = updater->getExitInfoString().startsWith (codePrefixOf (failedIn));

                EXPECT_EQ (stageFailed, calls.back().result);
                EXPECT_TRUE (rightStage) << "failed in stage " << failedIn << ", the fault hit stage " << target.stage;
                EXPECT_TRUE (itsCode) << updater->getExitInfoString();
                tally.failedWithItsCode += rightStage && itsCode && calls.back().result == stageFailed;
            }

            // The user runs the updater again, with the device plugged in anew.
            closeUpdater();
            auto& again = replug (device);
            makeUpdater (image);
            detect();

            const auto secondCalls = runStages();
            EXPECT_EQ (stageComplete, secondCalls.back().result) << "second update: " << updater->getExitInfoString();
            flash.expectImageWritten (image);
            tally.secondUpdatesComplete += secondCalls.back().result == stageComplete;

            closeUpdater();
            unplug (again);
        }

        void sweep (bool everyRequest)
        {
            const auto& kind = std::get<1> (GetParam());
            Tally tally;
            const auto start = std::chrono::steady_clock::now();

            for (const auto& target : targets (kind.hits, everyRequest))
            {
                faultAt (kind, target, tally);

                if (HasFailure())
                    break;   // the first run that goes wrong says enough
            }

            const auto took = std::chrono::duration_cast<std::chrono::seconds> (std::chrono::steady_clock::now() - start);
            std::cout << "fault sweep, " << profile() << ", " << kind.name << ": " << tally.runs << " runs, " << tally.failedWithItsCode
                      << " failed in the stage hit with its code, " << tally.completedWithImage
                      << " completed with the image, " << tally.secondUpdatesComplete << " second updates complete;"
                      << " longest run " << tally.longestRun.count() << " ms, sweep " << took.count() << " s" << std::endl;

            EXPECT_GT (tally.runs, 0u);
            EXPECT_EQ (tally.runs, tally.failedWithItsCode + tally.completedWithImage);
            EXPECT_EQ (tally.runs, tally.secondUpdatesComplete);
        }

        const std::vector<unsigned char> image = shippedImage();
    };
} // namespace

TEST_P (FaultSweep, AtEachSortOfRequestInEachStage)
{
    sweep (false);
}

// The whole sweep takes minutes: run it by hand (docs/development.md, Faults, closing and fuzzing).
TEST_P (FaultSweep, DISABLED_AtEveryRequest)
{
    sweep (true);
}

// The Zentrak, and the F105/F107 ROM itself (its own descriptors, started in dfuIDLE).
INSTANTIATE_TEST_SUITE_P (Kinds, FaultSweep, ::testing::Combine (::testing::Values ("zentrak"), ::testing::ValuesIn (faultKinds)),
                          [] (const auto& info) { return std::string (std::get<1> (info.param).name); });
INSTANTIATE_TEST_SUITE_P (F107, FaultSweep, ::testing::Combine (::testing::Values ("f107"), ::testing::ValuesIn (faultKinds)),
                          [] (const auto& info) { return std::string (std::get<1> (info.param).name); });
