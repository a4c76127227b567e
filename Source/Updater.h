#pragma once

#include "Progress.h"

#include <juce_core/juce_core.h>

#include <vector>

//==============================================================================
/** Stage numbers of an update. The update thread dispatches on them and every
    stage operation returns the stage to run next, as a plain int.
*/
enum UpdateStage
{
    stageDetect = 0,     // waiting for exactly one Zentrak and for the Update click
    stagePrepare = 1,    // open, claim, bring to dfuIDLE, read the memory layout
    stageErase = 2,      // one page per call
    stageProgram = 3,    // one block per call
    stagePostUpdate = 4, // lets the progress bar run to its end
    stageComplete = 5,
    stageFailed = 6
};

//==============================================================================
/** The device updater as the update thread sees it.

    Every call, construction and destruction aside, comes from the update thread,
    one at a time; construction and destruction happen on the message thread while
    that thread is not running.
*/
class Updater
{
public:
    /** One writable memory segment of the target, as the device describes it. */
    struct MemDesc
    {
        juce::uint32 baseAdrs = 0;
        juce::uint32 pageSize = 0;  // bytes, the layout's unit multiplier applied
        juce::uint16 pageCount = 0;
        char pageType = 0;          // DfuSe memory type letter; only 'g' segments are kept

        juce::uint32 getBaseAdrs() const noexcept { return baseAdrs; }
        juce::uint32 getPageSize() const noexcept { return pageSize; }
        juce::String describe() const;
        void dbgDump() const;
    };

    /** Writes the firmware image compiled into the program. */
    Updater();
    /** Writes another image; the bytes are not owned and must outlive the updater. */
    Updater (const unsigned char* imageData, juce::uint64 imageSize);
    virtual ~Updater();

    virtual bool isDeviceDetected() = 0;
    /** 1 when the known device changed since the last call, 0 when nothing changed,
        -1 when several candidate devices are attached (the exit text is then set). */
    virtual int detectDeviceChange() = 0;
    /** The stage operations: one unit of work per call; they return the next stage. */
    virtual int prepareDevice (Progress& progress) = 0;
    virtual int eraseDevice (Progress& progress) = 0;
    virtual int updateDevice (Progress& progress) = 0;
    virtual int postUpdateDevice (Progress& progress) = 0;
    /** Fills memDescs from the device: 0 on success, negative otherwise. */
    virtual int populateMemDescs() = 0;

    MemDesc& getMemoryDescriptor (unsigned int index)
    {
        jassert (index < memDescs.size());
        return memDescs[index];
    }

    int getMemoryDescriptorCount() const noexcept { return (int) memDescs.size(); }
    juce::String& getExitInfoString() noexcept { return exitInfoString; }
    int pollInterval() const noexcept { return pollIntervalMs; }

    /** The firmware release compiled into the program, and the success text naming it. */
    static const char* const firmwareVersion;
    static juce::String successText();

protected:
    std::vector<MemDesc> memDescs;
    juce::int32 pollIntervalMs = 50;
    const unsigned char* firmwareData;
    juce::uint64 firmwareSize;
    juce::uint64 currentOffset = 0;
    juce::String exitInfoString;

private:
    JUCE_DECLARE_NON_COPYABLE (Updater)
};
