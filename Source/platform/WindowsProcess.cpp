// The process on Windows.
#include "Platform.h"

void Platform::prepareProcess()
{
    // A Windows program has no descriptors to fill in, no signals that end it for a write, and
    // takes no HOME.
}

bool Platform::standardErrorTakesALineNow()
{
    return true;   // the debugger's output never waits
}
