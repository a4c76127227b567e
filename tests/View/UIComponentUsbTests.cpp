// The view with its real USB updater, closed while a stage waits on a simulated Zentrak.

#include "SimulatedUsbTest.h"
#include "ViewSession.h"
#include "WindowTexts.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
    /** An erase that the device takes its time over: it asks the host to wait between polls. */
    struct SlowErase
    {
        const char* name;
        std::uint32_t pollMs;   // the erase's bwPollTimeout
        const char* fault;      // the device fault that keeps it erasing, or ""
    };

    const SlowErase slowErases[] = {
        { "KeptBusyWithOneSecondPolls", 1000, "busy:forever@erase#1" },    // the part's own timing
        { "PollLongerThanTheStopLimit", 30000, "" },                         // only an interrupted wait ends in time
    };

    void PrintTo (const SlowErase& erase, std::ostream* out)
    {
        *out << erase.pollMs << " ms erase polls" << (*erase.fault != 0 ? std::string (", ") + erase.fault : "");
    }
} // namespace

//==============================================================================
class ViewOnUsb : public zsim::SimulatedUsbTest
{
protected:
    void SetUp() override
    {
        zsim::SimulatedUsbTest::SetUp();

        if (IsSkipped())
            return;

        if (const auto reason = missingDisplay())
            GTEST_SKIP() << *reason;

        session = std::make_unique<ViewSession>();
    }

    void TearDown() override
    {
        session.reset();   // the updater's libusb context goes before the simulated bus
        zsim::SimulatedUsbTest::TearDown();
    }

    zsim::PluggedDevice& plugZentrak (const zsim::Profile& profile, const char* fault)
    {
        zsim::Faults faults;
        std::string error;

        if (*fault != 0 && ! zsim::parseFault (fault, faults, error))
            throw std::invalid_argument (error);

        return plug (std::make_shared<zsim::SimulatedZentrak> (profile, faults));
    }

    /** Starts the update on the view and waits until the device is busy with an erase. */
    void startUpdateUntilErasing (zsim::PluggedDevice& zentrak)
    {
        session->show (std::make_unique<UIComponent>());

        ASSERT_TRUE (pumpUntil ([&] { return session->shown().buttonEnabled; })) << "the Zentrak was never detected";
        session->clickUpdate();
        ASSERT_TRUE (pumpUntil ([&] { return zentrak.model().state() == zsim::DfuState::dfuDNBUSY; }))
            << "the erase never started; device state " << zsim::toString (zentrak.model().state());
    }

    std::unique_ptr<ViewSession> session;
};

TEST_F (ViewOnUsb, TheBarCountsThePageBeingErased)
{
    // The third page stays busy, so the view is seen while that page is erased.
    auto& zentrak = plugZentrak (*zsim::makeProfile ("zentrak"), "busy:forever@erase#3");
    startUpdateUntilErasing (zentrak);
    if (HasFatalFailure())
        return;

    const double threePages = 3.0 * 2048.0 / (double) UIComponent::firmware_binSize;
    const ViewState erasingThirdPage { WindowTexts::erasing, WindowTexts::pleaseWait, false, threePages };
    pumpUntil ([&] { return session->shown() == erasingThirdPage; });
    EXPECT_EQ (session->shown(), erasingThirdPage);
}

//==============================================================================
class UpdaterViewOnUsb : public ViewOnUsb,
                         public ::testing::WithParamInterface<SlowErase>
{
protected:
    /** An H7-class Zentrak (128 KB sectors, one erase for the whole image) erasing as the row says. */
    zsim::PluggedDevice& plugSlowEraser (const SlowErase& erase)
    {
        auto profile = *zsim::makeProfile ("h7");
        profile.timing.pageErase = { { 128 * 1024, erase.pollMs, erase.pollMs } };
        return plugZentrak (profile, erase.fault);
    }
};

TEST_P (UpdaterViewOnUsb, ClosedWhileErasingEndsAtOnce)
{
    startUpdateUntilErasing (plugSlowEraser (GetParam()));
    if (HasFatalFailure())
        return;

    const auto ms = session->destroyViewMs();
    std::cout << "[ measured ] view destroyed while the erase poll waits " << GetParam().pollMs
              << " ms: " << ms << " ms\n";

    // The thread would be killed after 10 s; a thread that ends by itself takes milliseconds.
    EXPECT_LT (ms, 3000.0);
    EXPECT_FALSE (session->threadWasKilled());
}

INSTANTIATE_TEST_SUITE_P (SlowErases, UpdaterViewOnUsb, ::testing::ValuesIn (slowErases),
                          [] (const auto& info) { return std::string (info.param.name); });
