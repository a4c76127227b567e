#include "Main.h"

static juce::JUCEApplicationBase* createApplication()
{
    return new DFUFirmwareUpdaterApplication();
}

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
