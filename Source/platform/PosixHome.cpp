/*
 * Takes the home from $HOME or else from the password database, putting both to the same
 * leading-slash test.
 */
#include "PosixHome.h"

#include <pwd.h>
#include <unistd.h>

bool PosixHome::startsAtTheRoot (const juce::String& path)
{
    return path.startsWithChar ('/');
}

juce::File PosixHome::folder()
{
    const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    if (startsAtTheRoot (home))
        return juce::File (home);

    const auto* account = ::getpwuid (::getuid());
    // Copied at once, as a later getpwuid may overwrite the entry; no entry gives an empty text,
    // which fails the test below.
    const auto accountHome = account != nullptr ? juce::String (juce::CharPointer_UTF8 (account->pw_dir)) : juce::String();
    return startsAtTheRoot (accountHome) ? juce::File (accountHome) : juce::File();
}
