#pragma once

// A simulated ROM's profile: its descriptors, layout strings, start state, flash rule and timing,
// and the named profiles real ROMs gave.

#include "DfuProtocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ZentrakSim
{

// What writing a byte of flash that is not erased (not 0xFF) does. Memories that are not erasable
// (option bytes 'e') store what is written as it comes.
enum class OverwriteRule
{
    ClearBits,   // F4 (RM0090): only bits 1 -> 0 are programmed, the result is old & new, status OK
    RefuseProg   // F1 PGERR / L4 PROGERR: the block ends in dfuERROR / errPROG, whatever the new value
                 // (bytes before the first one that is not erased stay written, the rest is untouched)
};

// An erase duration for pages of one size: what the ROM reports as bwPollTimeout and how long it takes.
struct EraseTiming
{
    std::uint32_t pageSize = 0;
    std::uint32_t reportedMs = 0;
    std::uint32_t actualMs = 0;
};

struct Timing
{
    std::vector<EraseTiming> pageErase;        // chosen by the page's size (nearest size not smaller, else the largest)
    std::uint32_t massEraseReportedMs = 0;
    std::uint32_t massEraseActualMs = 0;
    std::uint32_t setAddressMs = 0;            // reported and actual
    std::uint32_t programUnitBytes = 2;        // program time: ceil (bytes / unit) * programUnitMicros, in ms rounded up
    double programUnitMicros = 0.0;
};

struct Profile
{
    std::string name;

    // Device descriptor
    std::uint16_t bcdUSB = 0x0100;
    std::uint16_t idVendor = 0x0483;
    std::uint16_t idProduct = 0xDF11;
    std::uint16_t bcdDevice = 0x2200;
    std::string manufacturer = "STMicroelectronics";
    std::string product = "STM32  BOOTLOADER";
    std::string serial = "3574364C3034";  // 12 hex digits; give each simulated device its own

    // One alt setting per layout string, iInterface 4, 5, 6, ...; alt 0 is the internal flash.
    std::vector<std::string> layouts;

    // DFU functional descriptor
    std::uint8_t bmAttributes = 0x0B;
    std::uint16_t wDetachTimeOut = 255;
    std::uint16_t wTransferSize = 2048;
    std::uint16_t bcdDFUVersion = 0x011A;

    // Behaviour
    DfuState initialState = DfuState::dfuERROR;
    DfuStatus initialStatus = DfuStatus::errFIRMWARE;
    OverwriteRule overwrite = OverwriteRule::RefuseProg;
    Timing timing;
    bool fast = false;   // every delay and every bwPollTimeout is 0 (unit tests, quick runs)

    // When not empty, the sysfs "descriptors" attribute as given instead of the descriptors built from
    // the fields above: a host then reads descriptors that may be malformed (fuzzing discovery).
    std::vector<std::uint8_t> rawDescriptors;
};

// Profiles by name: "zentrak" (the default), "f107", "f4", "f072", "h7", "g4". Unknown name: nullopt.
std::optional<Profile> makeProfile (const std::string& name);
std::vector<std::string> profileNames();

} // namespace ZentrakSim
