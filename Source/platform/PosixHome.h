#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** The user's home on Linux and macOS, as the log folder is found from it. */
namespace PosixHome
{
    /** A path from the root folder. The framework also counts one that starts with '~' as absolute
        and expands it from $HOME, which a launcher may have set to "~" itself (it expands no tilde):
        the framework's expansion then never ends. The base directory rules count it as relative. */
    bool startsAtTheRoot (const juce::String& path);

    /** $HOME when it is an absolute path; otherwise (unset, empty or relative, as `HOME= ` or
        `HOME=~` leave it) the account's, which must be absolute too; none (an empty path) else. */
    juce::File folder();
}
