#pragma once

// The simulated Zentrak: a pure C++ model of an STM32 ROM USB DFU bootloader (USB DFU 1.1 with ST's
// DfuSe extensions, AN3156). No umockdev, no libusb: the glue feeds it control transfers and a few
// usbdevfs operations (open, claim, set alt) and forwards what it answers.
//
// Threads: every public member function may be called from any thread; each takes the model's own
// mutex, so the glue may call from umockdev's worker thread while a test inspects from its own.
// The model never calls out (except the injected clock), so holding the glue's lock across a call is safe.

#include "DfuProtocol.h"
#include "Faults.h"
#include "LayoutString.h"
#include "Profiles.h"
#include "RequestKinds.h"
#include "Transcript.h"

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
