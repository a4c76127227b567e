#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <streambuf>

//==============================================================================
/** Keeps a copy of this run's debug log in a file of its own, which a user can send to support.

    The framework writes the log to the standard error stream (std::cerr); while this object lives,
    everything written there also goes into a new file in the log folder, and only the newest files
    are kept. Standard error gets every line exactly as before. When the folder cannot be written,
    the run goes on with standard error alone.
*/
class RunLogFile final
{
public:
    /** How many runs' files the folder keeps, this run's included. */
    static constexpr int runsKept = 5;

    /** Starts copying the log into a new file in `folder`, then deletes the oldest files. */
    explicit RunLogFile (const juce::File& folder);

    /** Stops copying; std::cerr writes to standard error alone again. */
    ~RunLogFile();

    /** This run's file; a non-existent file when it could not be created. */
    const juce::File& getFile() const noexcept   { return file; }

    /** $XDG_STATE_HOME/zentrak-firmware-updater, or ~/.local/state/zentrak-firmware-updater when
        XDG_STATE_HOME is not set or not an absolute path. */
    static juce::File defaultFolder();

    /** The files of earlier runs and this one in `folder`, oldest first. */
    static juce::Array<juce::File> runFiles (const juce::File& folder);

private:
    class TeeBuffer;

    juce::File file;
    std::streambuf* standardError = nullptr;
    std::unique_ptr<TeeBuffer> tee;

    JUCE_DECLARE_NON_COPYABLE (RunLogFile)
};
