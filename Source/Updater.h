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

    /** \returns true while exactly one Zentrak with a DFU interface is known */
    virtual bool isDeviceDetected() = 0;

    /** Looks at the attached devices and takes the one Zentrak among them as the known device.
        \returns 1 when the known device changed since the last call (came, went or was replaced)
        \returns 0 when nothing changed
        \returns -1 when several Zentraks are attached; the exit text is then set */
    virtual int detectDeviceChange() = 0;

    // The stage operations: one unit of work per call, which moves progress (0 to 1) on.
    // Each returns the stage to run next; stageFailed means the exit text is set.

    /** Opens and claims the device, brings it to dfuIDLE, reads its memory layout.
        \returns stagePrepare while steps remain
        \returns stageErase once the layout is read
        \returns stageFailed */
    virtual int prepareDevice (Progress& progress) = 0;

    /** Erases the next page the image covers.
        \returns stageErase while pages remain
        \returns stageProgram after the page that holds the image's last byte
        \returns stageFailed */
    virtual int eraseDevice (Progress& progress) = 0;

    /** Writes the next block of the image.
        \returns stageProgram while blocks remain
        \returns stagePostUpdate after the block that reaches the image's end
        \returns stageFailed */
    virtual int updateDevice (Progress& progress) = 0;

    /** Lets the progress bar run to its end.
        \returns stagePostUpdate until it has
        \returns stageComplete */
    virtual int postUpdateDevice (Progress& progress) = 0;

    /** Fills memDescs from the device's layout string.
        \returns 0 on success
        \returns -1 when the string cannot be read or parsed or names no writable segment;
                  the exit text is then set */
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
