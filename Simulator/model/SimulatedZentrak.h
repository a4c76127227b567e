#pragma once

// The simulated Zentrak: a pure C++ model of an STM32 ROM USB DFU bootloader (USB DFU 1.1 with ST's
// DfuSe extensions, AN3156). No umockdev, no libusb: the glue feeds it control transfers and a few
// usbdevfs operations (open, claim, set alt) and forwards what it answers.
//
// Threads: every public member function may be called from any thread; each takes the model's own
// mutex, so the glue may call from umockdev's worker thread while a test inspects from its own.
// The model never calls out (except the injected clock), so holding the glue's lock across a call is safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ZentrakSim
{

//==============================================================================
// DFU 1.1 section 6.1.2: bState values.
enum class DfuState : std::uint8_t
{
    appIDLE = 0,
    appDETACH = 1,
    dfuIDLE = 2,
    dfuDNLOAD_SYNC = 3,
    dfuDNBUSY = 4,
    dfuDNLOAD_IDLE = 5,
    dfuMANIFEST_SYNC = 6,
    dfuMANIFEST = 7,
    dfuMANIFEST_WAIT_RESET = 8,
    dfuUPLOAD_IDLE = 9,
    dfuERROR = 10
};

// DFU 1.1 section 6.1.2: bStatus values.
enum class DfuStatus : std::uint8_t
{
    OK = 0x00,
    errTARGET = 0x01,
    errFILE = 0x02,
    errWRITE = 0x03,
    errERASE = 0x04,
    errCHECK_ERASED = 0x05,
    errPROG = 0x06,
    errVERIFY = 0x07,
    errADDRESS = 0x08,
    errNOTDONE = 0x09,
    errFIRMWARE = 0x0A,
    errVENDOR = 0x0B,
    errUSBR = 0x0C,
    errPOR = 0x0D,
    errUNKNOWN = 0x0E,
    errSTALLEDPKT = 0x0F
};

// DFU 1.1 section 3: class request codes (bmRequestType 0x21 out / 0xA1 in, wIndex = interface).
enum class DfuRequest : std::uint8_t
{
    DETACH = 0,
    DNLOAD = 1,
    UPLOAD = 2,
    GETSTATUS = 3,
    CLRSTATUS = 4,
    GETSTATE = 5,
    ABORT = 6
};

// Names as in the documents: "dfuDNLOAD-IDLE", "errTARGET", ...
const char* toString (DfuState state);
const char* toString (DfuStatus status);

//==============================================================================
// What kind of request a control transfer is. A request belongs to several kinds at once
// (an erase command is Any, Dnload, Block, Command and Erase); counts and fault triggers use all of them.
enum class RequestKind
{
    Any,            // "request": every control transfer
    Detach,         // "detach"
    Dnload,         // "dnload": every DFU_DNLOAD (commands, data, zero-length)
    Upload,         // "upload"
    GetStatus,      // "getstatus"
    ClrStatus,      // "clrstatus"
    GetState,       // "getstate"
    Abort,          // "abort"
    Block,          // "block": a DNLOAD with data (command or data block)
    Command,        // "command": DNLOAD wBlockNum 0 with data
    SetAddress,     // "setaddress": command 0x21 + address
    Erase,          // "erase": command 0x41 + address (page erase)
    MassErase,      // "masserase": command 0x41 alone
    ReadUnprotect,  // "unprotect": command 0x92
    UnknownCommand, // "unknowncommand": any other command byte
    Data,           // "data": DNLOAD wBlockNum >= 2 with data
    Leave,          // "leave": zero-length DNLOAD
    Standard,       // "standard": any standard request (GET_DESCRIPTOR, SET_INTERFACE, ...)
    GetDescriptor,  // "getdescriptor"
    Other           // "other": neither a DFU class request for our interface nor a known standard request
};

constexpr std::size_t requestKindCount = static_cast<std::size_t> (RequestKind::Other) + 1;

const char* toString (RequestKind kind);                           // the name faults use, e.g. "erase"
std::optional<RequestKind> requestKindFromString (const std::string& name);

//==============================================================================
struct SetupPacket
{
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint16_t wLength = 0;

    // From the 8 bytes at the start of a usbdevfs control URB buffer (little-endian fields).
    static SetupPacket fromBytes (const std::uint8_t* eightBytes);
};

enum class ControlOutcome
{
    Ack,      // answered: IN data in ControlReply::data (never longer than wLength), OUT accepted
    Stall,    // the endpoint stalls: the URB completes with -EPIPE (libusb: LIBUSB_ERROR_PIPE)
    Unplug,   // the device leaves the bus instead of answering: unplug it; the URB ends with -ESHUTDOWN
    NoAnswer  // never answered: hold the URB until the client discards it (libusb: LIBUSB_ERROR_TIMEOUT)
};

struct ControlReply
{
    ControlOutcome outcome = ControlOutcome::Ack;
    std::vector<std::uint8_t> data;   // IN data stage (empty for OUT requests)
    bool leaveBusAfter = false;       // Ack delivered, then the device disconnects (manifestation, read unprotect)
};

//==============================================================================
// One memory segment of a DfuSe layout string (UM0290): pageCount pages of pageSize bytes from base.
struct MemorySegment
{
    std::uint32_t base = 0;
    std::uint32_t pageSize = 0;
    std::uint32_t pageCount = 0;
    char type = 'a';              // 'a'..'g': bit 0 readable, bit 1 erasable, bit 2 writeable

    bool readable() const  { return ((type - 'a' + 1) & 1) != 0; }
    bool erasable() const  { return ((type - 'a' + 1) & 2) != 0; }
    bool writeable() const { return ((type - 'a' + 1) & 4) != 0; }
    std::uint64_t end() const { return std::uint64_t (base) + std::uint64_t (pageSize) * pageCount; }
};

// Parses "@Name/0xADDR/NN*SSSu[,NN*SSSu]/0xADDR/..." as real ROMs send it (several address groups,
// leading zeros, blanks before the type letter or as multiplier). Returns false with a one-line error.
bool parseLayoutString (const std::string& layout, std::vector<MemorySegment>& segments, std::string& error);

//==============================================================================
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
};

// Profiles by name: "zentrak" (the default), "f4", "f072", "h7", "g4". Unknown name: nullopt.
std::optional<Profile> makeProfile (const std::string& name);
std::vector<std::string> profileNames();

//==============================================================================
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
    Garbage     // the layout string is followed by garbage characters inside the descriptor (F429)
};

struct Faults
{
    struct ErrorAt     { Trigger at; DfuStatus status = DfuStatus::errUNKNOWN; };
    struct ShortStatus { Trigger at { RequestKind::GetStatus, 0 }; unsigned bytes = 0; };
    struct Busy        { Trigger at { RequestKind::Block, 0 }; unsigned polls = 0; bool forever = false; };

    std::vector<Trigger> unplugAt;        // ControlOutcome::Unplug at that request
    std::vector<Trigger> stallAt;         // ControlOutcome::Stall, the request has no effect
    std::vector<Trigger> noAnswerAt;      // ControlOutcome::NoAnswer, the request has no effect
    std::vector<ErrorAt> errorAt;         // that command/data block is not carried out and ends in dfuERROR with the status
    std::vector<ShortStatus> shortStatus; // that GETSTATUS reply has only `bytes` bytes (< 6)
    std::vector<Busy> busy;               // that block stays dfuDNBUSY for `polls` more GETSTATUS, or for ever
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

//==============================================================================
struct TranscriptEntry
{
    unsigned number = 0;                     // 1-based request number (RequestKind::Any count)
    std::chrono::microseconds time {};       // the clock when it arrived
    SetupPacket setup;
    std::vector<std::uint8_t> outData;
    ControlOutcome outcome = ControlOutcome::Ack;
    std::vector<std::uint8_t> inData;
    bool leaveBusAfter = false;
    DfuState stateAfter = DfuState::dfuIDLE;
    DfuStatus statusAfter = DfuStatus::OK;
    bool earlyPoll = false;
    std::string note;                        // e.g. "erase 0x08000800", "data 2048 bytes at 0x08000000"

    std::string toString() const;            // one line
};

//==============================================================================
// One STM32 ROM bootloader. What it answers (details and sources in README.md next to this file):
// - DNLOAD only in dfuIDLE / dfuDNLOAD-IDLE, UPLOAD only in dfuIDLE / dfuUPLOAD-IDLE, wBlockNum 1 stalls;
//   in dfuERROR only GETSTATUS, CLRSTATUS and GETSTATE are answered; a stall never changes the state.
// - A command (wBlockNum 0) or data block (wBlockNum >= 2) runs at the next GETSTATUS, which reports
//   dfuDNBUSY with bwPollTimeout; the GETSTATUS after the busy time reports dfuDNLOAD-IDLE/OK or
//   dfuERROR/status. A GETSTATUS before the busy time has passed sees dfuDNBUSY again with the rest of it.
// - Block n >= 2 lies at the address pointer + (n - 2) x wTransferSize, for DNLOAD and UPLOAD alike.
// - Zero-length DNLOAD: the next GETSTATUS reports dfuMANIFEST and the device leaves the bus.
class SimulatedZentrak final
{
public:
    // Microseconds since an arbitrary epoch; must not go backwards. Default: std::chrono::steady_clock.
    using Clock = std::function<std::chrono::microseconds()>;

    explicit SimulatedZentrak (Profile profile = *makeProfile ("zentrak"), Faults faults = {}, Clock clock = {});
    ~SimulatedZentrak();

    SimulatedZentrak (const SimulatedZentrak&) = delete;
    SimulatedZentrak& operator= (const SimulatedZentrak&) = delete;

    //==============================================================================
    // Descriptors, for the sysfs "descriptors" attribute: the 18-byte device descriptor followed by the
    // whole configuration (configuration, interfaces with their alt settings, DFU functional descriptor).
    std::vector<std::uint8_t> sysfsDescriptors() const;
    std::vector<std::uint8_t> deviceDescriptor() const;
    std::vector<std::uint8_t> configurationDescriptor() const;
    unsigned dfuInterfaceNumber() const;     // 0, or 1 with Faults::dfuInterfaceOne
    unsigned altSettingCount() const;

    //==============================================================================
    // usbdevfs operations: each returns 0 or a positive errno for the ioctl/open to fail with.
    int open();                                        // Faults::openErrno
    int claimInterface (unsigned interfaceNumber);     // unknown interface: ENOENT; Faults::claimErrno
    int releaseInterface (unsigned interfaceNumber);   // unknown interface: ENOENT
    int setInterface (unsigned interfaceNumber, unsigned altSetting);  // unknown interface or alt: EINVAL
    int setConfiguration (int configurationValue);     // always 0
    void busReset();                                   // USBDEVFS_RESET: appDETACH -> dfuIDLE

    // One control transfer. outData holds the OUT data stage (wLength bytes for host-to-device).
    ControlReply handleControl (const SetupPacket& setup, const std::uint8_t* outData, std::size_t outLength);
    ControlReply handleControl (const SetupPacket& setup, const std::vector<std::uint8_t>& outData = {});

    //==============================================================================
    // Bus presence. After an Unplug or a leaveBusAfter reply the device is off the bus and answers every
    // request with Unplug. replug() puts it back as after power-on: the initial state, address pointer
    // 0x08000000, alt 0; flash, counts and transcript are kept.
    bool onBus() const;
    void replug();
    // Where the device jumped when it left DFU (zero-length DNLOAD); nullopt if it has not.
    std::optional<std::uint32_t> jumpAddress() const;

    //==============================================================================
    // Inspection and set-up for tests and the runner.
    const Profile& profile() const { return profileData; }   // immutable after construction
    const Faults& faults() const { return faultData; }       // immutable after construction
    DfuState state() const;
    DfuStatus status() const;
    std::uint32_t addressPointer() const;
    unsigned currentAltSetting() const;
    std::vector<MemorySegment> segments (unsigned altSetting) const;

    // Bytes at [address, address + length) of any alt setting's memory; empty unless all lie in one memory.
    std::vector<std::uint8_t> readMemory (std::uint32_t address, std::size_t length) const;
    // Stores bytes as they are (no erase semantics), e.g. an old firmware. False if outside every memory.
    bool writeMemory (std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    bool isErased (std::uint32_t address, std::size_t length) const;

    unsigned requestCount (RequestKind kind = RequestKind::Any) const;
    unsigned earlyPolls() const;   // GETSTATUS sent before the previous reply's bwPollTimeout elapsed
    std::vector<TranscriptEntry> transcript() const;
    std::string transcriptText() const;   // one line per request

private:
    struct Impl;
    const Profile profileData;
    const Faults faultData;
    mutable std::mutex lock;
    std::unique_ptr<Impl> impl;   // under `lock`
};

} // namespace ZentrakSim
