#pragma once

// The faults a simulated ROM can be given, and the one table that names, documents and parses them.

#include "DfuProtocol.h"
#include "RequestKinds.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ZentrakSim
{

// Which occurrence of which request kind a fault fires at. occurrence is 1-based; 0 means every one.
struct Trigger
{
    RequestKind kind = RequestKind::Any;
    unsigned occurrence = 0;
};

enum class LayoutFault
{
    None,
    Truncated,  // the layout string descriptor's bLength claims 54 bytes more than are sent (F42x; libusb: LIBUSB_ERROR_IO)
    Garbage,    // the layout string is followed by garbage characters inside the descriptor (F429)
    Padded,     // three blanks after each name, counts and sizes of four digits (G474, L45x ROMs)
    OddLength,  // the layout string descriptor ends in one stray byte after its last UTF-16 unit, counted in bLength and sent
    Longest     // blanks after the name fill the layout string to 126 units, then the stray byte: 255 bytes, all sent
};

struct Faults
{
    struct ErrorAt     { Trigger at; DfuStatus status = DfuStatus::errUNKNOWN; };
    struct ShortStatus { Trigger at { RequestKind::GetStatus, 0 }; unsigned bytes = 0; };
    struct Busy        { Trigger at { RequestKind::Block, 0 }; unsigned polls = 0; bool forever = false; };
    struct Hold        { Trigger at { RequestKind::Erase, 0 }; std::uint32_t ms = 0; };
    struct Poll        { Trigger at { RequestKind::Block, 0 }; std::uint32_t ms = 0; };

    std::vector<Trigger> unplugAt;        // ControlOutcome::Unplug at that request
    std::vector<Trigger> stallAt;         // ControlOutcome::Stall, the request has no effect
    std::vector<Trigger> noAnswerAt;      // ControlOutcome::NoAnswer, the request has no effect
    std::vector<ErrorAt> errorAt;         // that command/data block is not carried out and ends in dfuERROR with the status
    std::vector<ShortStatus> shortStatus; // that GETSTATUS reply has only `bytes` bytes (< 6)
    std::vector<Busy> busy;               // that block stays dfuDNBUSY for `polls` more GETSTATUS, or for ever
    std::vector<Hold> hold;               // the GETSTATUS that carries out that block is answered when it is
                                          // done, after `ms` at least (NAKed until then, as an F745 ROM erases)
    std::vector<Poll> poll;               // the status reply that starts that block asks the host to wait `ms`
                                          // (bwPollTimeout); the block takes its own time
    unsigned clrStatusFallbacks = 0;      // the first N CLRSTATUS leave the device in dfuERROR
    bool clrStatusFallbackForever = false;
    LayoutFault layout = LayoutFault::None;
    bool noDfuInterface = false;          // interface class/subclass FF/00 instead of FE/01, no functional descriptor
    bool dfuInterfaceOne = false;         // a vendor interface 0 first; the DFU interface is number 1
    bool runtimeProtocol = false;         // bInterfaceProtocol 0x01 instead of 0x02
    std::optional<DfuState> startState;   // overrides the profile's initial state (dfuERROR keeps its status)
    bool readProtected = false;           // read protection active: erase ignored, read/write errVENDOR
    int openErrno = 0;                    // open() returns it (e.g. EACCES)
    int claimErrno = 0;                   // claimInterface() returns it (e.g. EBUSY)
    int setInterfaceErrno = 0;            // setInterface() returns it (e.g. EINVAL)
};

// Parses one fault and adds it to `faults`. Grammar: name[:value][@trigger], trigger = N (the Nth
// occurrence of the fault's natural kind) or kind#N (the Nth request of that kind) or kind (every one);
// faultHelp() lists every fault with examples.
// On failure returns false, leaves `faults` unchanged and sets `error` to one line naming the fault.
bool parseFault (const std::string& fault, Faults& faults, std::string& error);
// Several faults separated by commas or blanks.
bool parseFaults (const std::string& faultList, Faults& faults, std::string& error);

// One kind of fault: the one place that names it, documents it and parses it. Adding a kind means
// a field in Faults, its entry in faultKinds() and what the model does with the field.
struct WrittenFault;   // a fault as written, split at ':' and '@'
struct FaultKind
{
    const char* name;
    const char* alias;      // another accepted name, or nullptr
    const char* examples;   // written as the user writes them, separated by two blanks
    const char* help;       // what it does; '\n' starts another line
    bool (*parse) (const WrittenFault& written, Faults& faults, std::string& why);
};
const std::vector<FaultKind>& faultKinds();

// Every fault kind with its examples as help text (the --fault part of zentrak-sim --help), lines
// indented by two blanks.
std::string faultHelp();

} // namespace ZentrakSim
