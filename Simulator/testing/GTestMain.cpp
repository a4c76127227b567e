#include "PreloadedProcess.h"

#include <gtest/gtest.h>

// For test executables that need nothing but the umockdev preload before GoogleTest starts.
int main (int argc, char** argv)
{
    ZentrakSim::ensurePreloaded (argc, argv);
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
