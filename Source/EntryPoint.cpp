#include "Main.h"
#include "platform/Platform.h"

static juce::JUCEApplicationBase* createApplication()
{
    return new DFUFirmwareUpdaterApplication();
}

// Before main(), and before the program's and the framework's static objects are made: a debug
// build of the framework writes its version to standard error while they are made.
__attribute__ ((constructor (101))) static void prepareProcess()
{
    Platform::prepareProcess();
}

// The framework's entry point for this platform: main() here, WinMain() for a Windows program.
extern "C" JUCE_MAIN_FUNCTION
{
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (JUCE_MAIN_FUNCTION_ARGS);
}
