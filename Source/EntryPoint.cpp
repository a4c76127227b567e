#include "Main.h"
#include "ProcessStart.h"

static juce::JUCEApplicationBase* createApplication()
{
    return new DFUFirmwareUpdaterApplication();
}

// The framework's entry point for this platform: main() here, WinMain() for a Windows program.
extern "C" JUCE_MAIN_FUNCTION
{
    ProcessStart::prepare();
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (JUCE_MAIN_FUNCTION_ARGS);
}
