#pragma once

#include "Updater.h"

#include <vector>

/** The memory layout string of ST's DfuSe extensions, as a device's interface string descriptor
    gives it ("@Internal Flash  /0x08000000/128*002Kg"): read into the segments the updater erases
    and programs. Logs nothing; the updater says what it read.
*/
namespace DfuseLayout
{
    enum class Outcome
    {
        noPrefix,       // no "@name/" at the start
        noSegment,      // the prefix, but no complete segment after it, or one that is malformed
        segmentsRead    // at least one complete segment, of whatever type
    };

    /** Appends the writable ('g') segments of text to segments, in the order they appear; what was
        appended before a malformed segment stays. A null text reads as an empty one. */
    Outcome parse (const char* text, std::vector<Updater::MemDesc>& segments);

    /** \returns the index of the segment that holds address: the last one at or above index 1
        starting at or below it, else 0; -1 when there are none */
    int findSegment (const std::vector<Updater::MemDesc>& segments, juce::uint32 address);
}
