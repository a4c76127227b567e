#include "PreloadedProcess.h"
#include "WindowManagerAtoms.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// The umockdev preload must be in place before anything starts, and the framework's message
// thread is this one: the tests pump its loop while the update thread runs.
int main (int argc, char** argv)
{
    ZentrakSim::ensurePreloaded (argc, argv);
    ::testing::InitGoogleTest (&argc, argv);

    const WindowManagerAtoms atoms;
    const juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
