// The simulated Zentrak's state machine. References: USB DFU 1.1 (state table, section 6 and A.1),
// AN3156 (the STM32 ROM's DfuSe commands), dfu-util's device-logs and tickets (what real ROMs do), and
// ST's USB device library usbd_dfu.c for details the documents leave open (noted where used).

#include "SimulatedZentrak.h"

#include "DfuseCommands.h"
#include "HexText.h"
#include "MemoryMap.h"
#include "UsbDescriptors.h"

#include <algorithm>
#include <cerrno>

namespace ZentrakSim
{

namespace
{
    // Each profile's internal flash starts here, so an upload or a leave before a Set Address
    // Pointer command works from the start of the flash.
    const std::uint32_t defaultAddressPointer = 0x08000000;

    // Rounds up, so 1500 us over 1000 gives (1500 + 999) / 1000 = 2 ms; rounded down, the wait
    // told to the host would end before the work does. b must not be 0.
    std::uint32_t ceilDiv (std::uint64_t a, std::uint64_t b)
    {
        return static_cast<std::uint32_t> ((a + b - 1) / b);
    }
}

//==============================================================================
struct SimulatedZentrak::Impl
{
    // A DNLOAD waiting for the GETSTATUS that executes it.
    struct Pending : DfuseBlock
    {
        // When set, the block ends in dfuERROR with this status in place of its own result.
        std::optional<DfuStatus> forcedError;
        // Busy replies still given after the work's real time is over.
        unsigned extraBusyPolls = 0;
        bool busyForever = false;
        std::uint32_t holdMs = 0;   // the GETSTATUS that carries it out is answered when it is done, this long at least
        std::uint32_t pollMs = 0;   // the wait its busy replies ask for, when not the part's own
    };

    // Keeps references to p and f, so both must be constructed before the Impl and outlive it; the
    // SimulatedZentrak constructor passes its own members for that reason. powerOn() comes last
    // because it reads the profile, the faults and the clock.
    Impl (const Profile& p, const Faults& f, Clock c)
        : profile (p), faults (f), clock (std::move (c)), descriptors (p, f), memory (p.layouts), readProtected (f.readProtected)
    {
        // An empty clock means real time. A caller that passes its own clock decides when busy
        // periods end, since each deadline here is compared with it.
        if (! clock)
            clock = [] { return std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now().time_since_epoch()); };
        powerOn();
    }

    // USB power-on / re-enumeration: protocol state back to the start, memories kept.
    void powerOn()
    {
        // Request counts, the transcript, the early poll count, the used up CLRSTATUS faults, the
        // jump address and the read protection also survive. A trigger for the third erase
        // therefore counts erases made before a replug.
        bus = true;
        state = faults.startState.value_or (profile.initialState);
        status = DfuStatus::OK;
        // dfuERROR never goes with status OK: a start state fault that puts f107, h7 or g4 (whose
        // initial status is OK) into dfuERROR gets errFIRMWARE. Start states other than dfuERROR
        // report OK, whatever the profile's initial status.
        if (state == DfuState::dfuERROR)
            status = profile.initialStatus != DfuStatus::OK ? profile.initialStatus : DfuStatus::errFIRMWARE;
        pointer = defaultAddressPointer;
        alt = 0;
        pending.reset();
        lastPollMs = 0;
        // With no earlier reply, the first GETSTATUS after power-on cannot count as an early poll.
        lastStatusAt.reset();

        if (state == DfuState::dfuDNBUSY)
        {
            // Enumerated as if a block were being written: reported busy once, then dfuDNLOAD-IDLE.
            busyUntil = clock();
            busyReportedMs = 0;
            // The busy time is over as soon as it is set, so this one extra poll is what makes the
            // first GETSTATUS answer dfuDNBUSY; the second one finds it used up and moves on.
            busyExtraPolls = 1;
            busyForever = false;
            busyFinalState = DfuState::dfuDNLOAD_IDLE;
            busyFinalStatus = DfuStatus::OK;
        }
    }

    std::uint64_t blockAddress (std::uint16_t blockNum) const
    {
        // The spacing of blocks comes from the profile's wTransferSize, not from the request's
        // wLength, so a short last block does not shift its own address. The result has 64 bits
        // because it can pass 0xFFFFFFFF; check it before narrowing.
        return dfuseBlockAddress (pointer, blockNum, profile.wTransferSize);
    }

    //==============================================================================
    bool fires (const Trigger& t, const KindSet& kinds) const
    {
        // handle() raises the counts before any trigger is tested, so occurrences start at 1 and 0
        // means every time. The kind is tested too: after the third erase its count stays at 3,
        // and without that test a trigger for erase 3 would go on firing at unrelated requests.
        const auto i = static_cast<std::size_t> (t.kind);
        return kinds.test (i) && (t.occurrence == 0 || counts[i] == t.occurrence);
    }

    template <typename List>
    bool anyFires (const List& triggers, const KindSet& kinds) const
    {
        return std::any_of (triggers.begin(), triggers.end(), [&] (const Trigger& t) { return fires (t, kinds); });
    }

    //==============================================================================
    //==============================================================================
    std::vector<std::uint8_t> statusReply (DfuStatus st, std::uint32_t pollMs, DfuState s) const
    {
        // bwPollTimeout is three bytes, low byte first: 16000 ms is 0x3E80 and goes out as 80 3E
        // 00. Without the limit, 0x1000000 ms would be sent as 0.
        pollMs = std::min<std::uint32_t> (pollMs, 0xFFFFFF);
        return { static_cast<std::uint8_t> (st), static_cast<std::uint8_t> (pollMs & 0xFF),
                 static_cast<std::uint8_t> ((pollMs >> 8) & 0xFF), static_cast<std::uint8_t> ((pollMs >> 16) & 0xFF),
                 static_cast<std::uint8_t> (s), 0 };
    }

    // DFU_GETSTATUS: where commands and data are executed, and where busy time is checked.
    ControlReply getStatus (TranscriptEntry& entry, std::chrono::microseconds now)
    {
        ControlReply reply;

        // The host came back before the wait asked for by the last reply was over: after a reply
        // asking for 40 ms, a GETSTATUS 30 ms later is early, one at 40 ms is not. It is only
        // counted and marked; the answer is the normal one.
        if (lastStatusAt && now < *lastStatusAt + std::chrono::milliseconds (lastPollMs))
        {
            ++earlyPollCount;
            entry.earlyPoll = true;
        }

        // Stays 0 for states that ask for no wait.
        std::uint32_t poll = 0;

        switch (state)
        {
            case DfuState::dfuDNLOAD_SYNC:
            {
                // With a forced error the call is told not to carry out the block, and only the
                // status is replaced below: the times still come from the outcome, so the failure
                // shows after the usual busy period.
                auto o = executeDfuse (*pending, { profile, memory, alt, pointer, readProtected }, ! pending->forcedError);
                if (pending->forcedError)
                {
                    o.status = *pending->forcedError;
                    o.note += " (fault: not done, ends in " + std::string (toString (o.status)) + ")";
                }
                // The longer time wins: 40 ms of work with a 10 ms hold is held for 40 ms, with a
                // 5000 ms hold for 5000 ms. The reply still says dfuDNBUSY, but the busy period
                // ends just as the host gets it, so the next GETSTATUS can report the result.
                if (pending->holdMs > 0)
                {
                    // Carried out while the host waits for this very reply, which comes when it is done.
                    o.actualMs = std::max (o.actualMs, pending->holdMs);
                    reply.heldMs = o.actualMs;
                    o.note += " (fault: the reply held for " + std::to_string (o.actualMs) + " ms)";
                }
                // Changes only what the host is told, not how long the work takes; a value that is
                // too short leads to further busy replies.
                if (pending->pollMs > 0)
                {
                    o.reportedMs = pending->pollMs;
                    o.note += " (fault: asks for " + std::to_string (o.reportedMs) + " ms polls)";
                }
                entry.note = o.note;
                // Reported and actual times are kept apart. With 100 ms reported and 16000 ms
                // taken, as f4 has for a mass erase, a GETSTATUS after 100 ms is still busy and is
                // told 15900 ms.
                busyUntil = now + std::chrono::milliseconds (o.actualMs);
                busyReportedMs = o.reportedMs;
                busyExtraPolls = pending->extraBusyPolls;
                busyForever = pending->busyForever;
                // The result is set aside until the busy time is over. This first reply says
                // dfuDNBUSY with status OK even when the command has already failed.
                busyFinalState = o.status == DfuStatus::OK ? DfuState::dfuDNLOAD_IDLE : DfuState::dfuERROR;
                busyFinalStatus = o.status;
                // Must stay after the last use of pending's fields above.
                pending.reset();
                state = DfuState::dfuDNBUSY;
                status = DfuStatus::OK;
                poll = o.reportedMs;
                reply.leaveBusAfter = o.leaveBus;
                break;
            }

            case DfuState::dfuDNBUSY:
            {
                // The order matters: a device busy for ever never finishes, real time has to run
                // out before the extra polls are used, and only then does the result show. With 40
                // ms of work and 2 extra polls, a host polling every 40 ms sees two more busy
                // replies before the final state.
                if (busyForever)
                {
                    poll = busyReportedMs;
                    entry.note = "still busy (fault: for ever)";
                }
                else if (now < busyUntil)
                {
                    poll = ceilDiv (static_cast<std::uint64_t> ((busyUntil - now).count()), 1000);
                    entry.note = "still busy: " + std::to_string (poll) + " ms to go";
                }
                else if (busyExtraPolls > 0)
                {
                    --busyExtraPolls;
                    poll = busyReportedMs;
                    entry.note = "still busy (fault)";
                }
                else
                {
                    // This same reply already carries the final state and status, with a poll time
                    // of 0.
                    state = busyFinalState;
                    status = busyFinalStatus;
                }
                break;
            }

            case DfuState::dfuMANIFEST_SYNC:
                // Not manifestation tolerant: report dfuMANIFEST, then leave the bus and run the code at the pointer.
                state = DfuState::dfuMANIFEST;
                status = DfuStatus::OK;
                // handle() takes the device off the bus only after this reply is built, so the
                // host still gets it. The state then stays dfuMANIFEST until a replug.
                reply.leaveBusAfter = true;
                jump = pointer;
                entry.note = "manifest: leaves DFU, jumps to " + hexWord (pointer);
                break;

            default:
                break;
        }

        // Built after the switch, so it shows the state this GETSTATUS moved to, not the one it
        // found.
        reply.data = statusReply (status, poll, state);
        lastStatusAt = now + std::chrono::milliseconds (reply.heldMs);   // when the host gets it
        lastPollMs = poll;

        // Applied last, so the pending command has run and the state has moved on although the
        // host gets a cut reply. Only the first fault that fires counts.
        for (const auto& s : faults.shortStatus)
        {
            if (fires (s.at, currentKinds))
            {
                reply.data.resize (s.bytes);
                entry.note += entry.note.empty() ? "" : "; ";
                entry.note += "fault: status reply of " + std::to_string (s.bytes) + " bytes";
                break;
            }
        }

        return reply;
    }

    // A request refused for its state, block number or length stalls and leaves state and status
    // as they were. An upload of memory that is unreadable or protected is different: it stalls
    // and moves to dfuERROR.
    ControlReply dfuRequest (const SetupPacket& s, const std::vector<std::uint8_t>& out, TranscriptEntry& entry, std::chrono::microseconds now)
    {
        ControlReply reply;
        const auto stall = [&reply] (const std::string& why, std::string& note)
        {
            reply.outcome = ControlOutcome::Stall;
            note = why;
            return reply;
        };

        const bool idle = state == DfuState::dfuIDLE;
        const bool dnloadIdle = state == DfuState::dfuDNLOAD_IDLE;
        const bool uploadIdle = state == DfuState::dfuUPLOAD_IDLE;
        const bool appMode = state == DfuState::appIDLE || state == DfuState::appDETACH;

        switch (static_cast<DfuRequest> (s.bRequest))
        {
            case DfuRequest::GETSTATUS:
                return getStatus (entry, now);

            // Only reports: it neither runs a pending block nor checks the busy time. A host that
            // polls with GETSTATE alone sees dfuDNLOAD-SYNC or dfuDNBUSY without end.
            case DfuRequest::GETSTATE:
                reply.data = { static_cast<std::uint8_t> (state) };
                return reply;

            case DfuRequest::DETACH:
                // Only busReset() completes the detach, by moving appDETACH to dfuIDLE.
                if (state == DfuState::appIDLE)
                {
                    state = DfuState::appDETACH;
                    entry.note = "detach: waits for a USB reset";
                    return reply;
                }
                if (idle || dnloadIdle || uploadIdle)
                {
                    entry.note = "detach: not meaningful for the bootloader, ignored";
                    return reply;
                }
                return stall ("DETACH in " + std::string (toString (state)), entry.note);

            case DfuRequest::CLRSTATUS:
                if (state == DfuState::dfuERROR)
                {
                    // With clrStatusFallbacks at 2, the first two CLRSTATUS are acknowledged but
                    // change nothing, and the third clears the error. The host can tell only by
                    // asking for the state again.
                    if (faults.clrStatusFallbackForever || clrStatusFallbacksDone < faults.clrStatusFallbacks)
                    {
                        ++clrStatusFallbacksDone;
                        entry.note = "fault: stays in dfuERROR";
                        return reply;
                    }
                    state = DfuState::dfuIDLE;
                    status = DfuStatus::OK;
                    return reply;
                }
                if (appMode || state == DfuState::dfuDNBUSY)
                    return stall ("CLRSTATUS in " + std::string (toString (state)), entry.note);
                // usbd_dfu.c: CLRSTATUS outside dfuERROR is acknowledged and puts the device into dfuERROR/errUNKNOWN.
                state = DfuState::dfuERROR;
                status = DfuStatus::errUNKNOWN;
                entry.note = "CLRSTATUS outside dfuERROR";
                return reply;

            case DfuRequest::ABORT:
                // Before its GETSTATUS a block has not touched memory, so dropping it here undoes
                // it completely; a zero-length DNLOAD is taken back the same way. The address
                // pointer and alt setting are kept. dfuDNBUSY and dfuERROR refuse the request.
                if (idle || dnloadIdle || uploadIdle || state == DfuState::dfuDNLOAD_SYNC || state == DfuState::dfuMANIFEST_SYNC)
                {
                    pending.reset();
                    state = DfuState::dfuIDLE;
                    status = DfuStatus::OK;
                    return reply;
                }
                return stall ("ABORT in " + std::string (toString (state)), entry.note);

            case DfuRequest::DNLOAD:
            {
                // A second DNLOAD without a GETSTATUS in between finds dfuDNLOAD-SYNC and stalls,
                // so at most one block is ever waiting.
                if (! idle && ! dnloadIdle)
                    return stall ("DNLOAD in " + std::string (toString (state)), entry.note);
                // Tested before the block number, so a zero-length DNLOAD means leave whatever its
                // wValue.
                if (s.wLength == 0)
                {
                    state = DfuState::dfuMANIFEST_SYNC;
                    entry.note = "zero-length DNLOAD: leave DFU at the next GETSTATUS";
                    return reply;
                }
                // Block 0 carries commands and data starts at block 2; block 1 has no meaning in
                // DfuSe.
                if (s.wValue == 1)
                    return stall ("DNLOAD wBlockNum 1", entry.note);
                if (s.wLength > profile.wTransferSize)
                    return stall ("DNLOAD longer than wTransferSize", entry.note);

                Pending p;
                p.data = out;
                p.blockNum = s.wValue;
                // For block 0 the kind is read back from the classification handle() made, so the
                // command byte is not decoded a second time here.
                if (s.wValue >= 2)
                    p.kind = RequestKind::Data;
                else
                    for (auto k : { RequestKind::SetAddress, RequestKind::Erase, RequestKind::MassErase,
                                    RequestKind::ReadUnprotect, RequestKind::UnknownCommand })
                        if (currentKinds.test (static_cast<std::size_t> (k)))
                            p.kind = k;

                // Faults are matched now and stored with the block, because currentKinds will
                // describe the GETSTATUS by the time the block runs. If several fire, the last
                // error wins, busy polls add up (2 and 3 give 5), and the longest hold and the
                // longest poll time are used.
                for (const auto& e : faults.errorAt)
                    if (fires (e.at, currentKinds))
                        p.forcedError = e.status;
                for (const auto& b : faults.busy)
                {
                    if (fires (b.at, currentKinds))
                    {
                        p.extraBusyPolls += b.polls;
                        p.busyForever = p.busyForever || b.forever;
                    }
                }
                for (const auto& h : faults.hold)
                    if (fires (h.at, currentKinds))
                        p.holdMs = std::max (p.holdMs, h.ms);
                for (const auto& poll : faults.poll)
                    if (fires (poll.at, currentKinds))
                        p.pollMs = std::max (p.pollMs, poll.ms);

                pending = std::move (p);
                // The DNLOAD is acknowledged without looking at what it asks for, so a bad address
                // or a failed write shows up only through GETSTATUS.
                state = DfuState::dfuDNLOAD_SYNC;
                return reply;
            }

            case DfuRequest::UPLOAD:
            {
                // dfuDNLOAD-IDLE is refused too: after a Set Address Pointer command the host has
                // to send ABORT to reach dfuIDLE before it can upload.
                if (! idle && ! uploadIdle)
                    return stall ("UPLOAD in " + std::string (toString (state)), entry.note);
                if (s.wValue == 1)
                    return stall ("UPLOAD wBlockNum 1", entry.note);
                if (s.wLength > profile.wTransferSize)
                    return stall ("UPLOAD longer than wTransferSize", entry.note);

                if (s.wValue == 0)
                {
                    reply.data = { 0x00, 0x21, 0x41, 0x92 };   // Get Commands: itself, Set Address Pointer, Erase, Read Unprotect
                    entry.note = "get commands";
                }
                else
                {
                    const auto start = blockAddress (s.wValue);
                    std::size_t length = 0;
                    // Walks over segments that touch. For 2048 bytes where the first segment ends
                    // after 1024 and the next follows at once, the first turn sets length to 1024
                    // and the second to 2048. A gap, an unreadable segment or the end of the
                    // 32-bit address space ends the walk with what was found so far.
                    while (length < s.wLength && start + length <= 0xFFFFFFFFull)
                    {
                        const auto* seg = memory.segmentAt (alt, static_cast<std::uint32_t> (start + length));
                        if (seg == nullptr || ! seg->readable())
                            break;
                        length = static_cast<std::size_t> (std::min<std::uint64_t> (s.wLength, seg->end() - start));
                    }
                    // Only an upload with no readable byte at all is an error; one that runs into
                    // the end of a memory succeeds with fewer bytes. This comes before the
                    // protection check, so an unreadable address gives errTARGET even when
                    // protection is active.
                    if (length == 0)
                    {
                        state = DfuState::dfuERROR;
                        status = DfuStatus::errTARGET;
                        return stall ("upload at " + hexWord (static_cast<std::uint32_t> (start)) + ": not readable", entry.note);
                    }
                    if (readProtected)
                    {
                        state = DfuState::dfuERROR;
                        status = DfuStatus::errVENDOR;
                        return stall ("upload: read protection active", entry.note);
                    }
                    const auto* bytes = memory.bytes (static_cast<std::uint32_t> (start), length);
                    reply.data.assign (bytes, bytes + length);
                    entry.note = "upload " + std::to_string (length) + " bytes from " + hexWord (static_cast<std::uint32_t> (start));
                }

                if (reply.data.size() > s.wLength)
                    reply.data.resize (s.wLength);
                // DFU 1.1 6.2: a short frame ends the upload.
                state = reply.data.size() < s.wLength ? DfuState::dfuIDLE : DfuState::dfuUPLOAD_IDLE;
                return reply;
            }
        }

        // Reached by a bRequest value that no case above handles.
        return stall ("unknown DFU request", entry.note);
    }

    // Answered in any DFU state and without changing it; the one thing a standard request can
    // alter is the alt setting.
    ControlReply standardRequest (const SetupPacket& s, TranscriptEntry& entry)
    {
        ControlReply reply;
        // The low five bits of bmRequestType name the recipient (1 is an interface) and the top
        // bit the direction.
        const bool toInterface = (s.bmRequestType & 0x1F) == 1;
        const bool in = (s.bmRequestType & 0x80) != 0;

        if (in && s.bRequest == GET_DESCRIPTOR)
        {
            // wValue holds the type in its high byte and the index in its low byte: 0x0302 asks
            // for string 2.
            const auto type = static_cast<std::uint8_t> (s.wValue >> 8);
            const auto index = static_cast<unsigned> (s.wValue & 0xFF);
            std::optional<std::vector<std::uint8_t>> d;

            if (type == DT_DEVICE && ! toInterface)                      d = descriptors.deviceDescriptor();
            else if (type == DT_CONFIG && index == 0 && ! toInterface)   d = descriptors.configurationDescriptor();
            else if (type == DT_STRING && ! toInterface)                 d = descriptors.stringDescriptor (index);
            else if (type == DT_DFU_FUNCTIONAL && ! faults.noDfuInterface) d = descriptors.functionalDescriptor();

            // Still empty when no branch matched, such as a configuration index other than 0.
            if (! d)
            {
                reply.outcome = ControlOutcome::Stall;
                entry.note = "no such descriptor";
                return reply;
            }
            reply.data = *d;
        }
        else if (in && s.bRequest == GET_STATUS)
        {
            reply.data = { static_cast<std::uint8_t> (toInterface ? 0x00 : 0x01), 0x00 };   // self powered
        }
        else if (in && s.bRequest == GET_CONFIGURATION && ! toInterface)
        {
            // There is one configuration and it always counts as selected; SET_CONFIGURATION is
            // acknowledged below without effect.
            reply.data = { 1 };
        }
        else if (in && s.bRequest == GET_INTERFACE && toInterface && s.wIndex < descriptors.interfaceCount())
        {
            reply.data = { static_cast<std::uint8_t> (s.wIndex == descriptors.dfuInterface() ? alt : 0) };
        }
        else if (! in && s.bRequest == SET_INTERFACE && toInterface)
        {
            // Shares selectAlt() with setInterface(), so both ways of choosing an alt setting
            // follow the same rules; here any error number becomes a stall.
            if (selectAlt (s.wIndex, s.wValue) != 0)
                reply.outcome = ControlOutcome::Stall;
        }
        else if (! in && ! toInterface && (s.bRequest == SET_CONFIGURATION || s.bRequest == SET_ADDRESS
                                           || s.bRequest == SET_FEATURE || s.bRequest == CLEAR_FEATURE))
        {
        }
        else
        {
            reply.outcome = ControlOutcome::Stall;
            entry.note = "unsupported standard request";
        }

        // Hosts commonly read the first 9 bytes of a configuration descriptor to learn its total
        // length, so a long answer is cut, not refused.
        if (reply.data.size() > s.wLength)
            reply.data.resize (s.wLength);
        return reply;
    }

    // Returns 0 or an errno value. Only the DFU interface has a setting worth storing; other
    // interfaces accept 0 alone. The setting selects the memory that later blocks and uploads work
    // on, while the address pointer and DFU state stay as they are.
    int selectAlt (unsigned interfaceNumber, unsigned altSetting)
    {
        if (interfaceNumber >= descriptors.interfaceCount())
            return EINVAL;
        if (interfaceNumber != descriptors.dfuInterface())
            return altSetting == 0 ? 0 : EINVAL;
        if (altSetting >= descriptors.altSettingCount())
            return EINVAL;
        alt = altSetting;
        return 0;
    }

    //==============================================================================
    ControlReply handle (const SetupPacket& s, const std::vector<std::uint8_t>& out)
    {
        // Requests to an absent device are neither counted nor written to the transcript.
        if (! bus)
            return { ControlOutcome::Unplug, {}, false };

        // Read once, so the early poll check, the busy deadline and the transcript all use the
        // same moment.
        const auto now = clock();
        bool isDfu = false;
        // Without a DFU interface no request can be classed as a DFU one, so dfuRequest() is never
        // reached.
        currentKinds = classifyRequest (s, out, faults.noDfuInterface ? std::nullopt : std::optional<unsigned> (descriptors.dfuInterface()), isDfu);

        // Has to come before the fault triggers are tested, as they compare against a count that
        // includes this request.
        for (std::size_t i = 0; i < requestKindCount; ++i)
            if (currentKinds.test (i))
                ++counts[i];

        TranscriptEntry entry;
        entry.number = counts[static_cast<std::size_t> (RequestKind::Any)];
        entry.time = now;
        entry.setup = s;
        entry.outData = out;

        ControlReply reply;

        // If several of these faults fire, unplug goes before stall and stall before no answer.
        // The request never reaches the state machine: a DNLOAD stopped here leaves nothing
        // pending, though it has been counted.
        if (anyFires (faults.unplugAt, currentKinds))
        {
            reply.outcome = ControlOutcome::Unplug;
            entry.note = "fault: unplugged";
            bus = false;
        }
        else if (anyFires (faults.stallAt, currentKinds))
        {
            reply.outcome = ControlOutcome::Stall;
            entry.note = "fault: stalled";
        }
        else if (anyFires (faults.noAnswerAt, currentKinds))
        {
            reply.outcome = ControlOutcome::NoAnswer;
            entry.note = "fault: never answered";
        }
        else if (isDfu)
        {
            reply = dfuRequest (s, out, entry, now);
        }
        else if (currentKinds.test (static_cast<std::size_t> (RequestKind::Standard)))
        {
            reply = standardRequest (s, entry);
        }
        else
        {
            reply.outcome = ControlOutcome::Stall;
            entry.note = "not a request for this device";
        }

        if (reply.outcome != ControlOutcome::Ack)
            reply.data.clear();
        if (reply.data.size() > s.wLength)
            reply.data.resize (s.wLength);
        // The reply in hand is still delivered; the next request is the first to find the device
        // gone.
        if (reply.leaveBusAfter)
            bus = false;

        entry.outcome = reply.outcome;
        entry.inData = reply.data;
        entry.leaveBusAfter = reply.leaveBusAfter;
        entry.stateAfter = state;
        entry.statusAfter = status;
        transcript.push_back (std::move (entry));
        return reply;
    }

    //==============================================================================
    const Profile& profile;
    const Faults& faults;
    Clock clock;

    const UsbDescriptors descriptors;
    MemoryMap memory;
    // Starts from the faults and makes uploads fail with errVENDOR. powerOn() does not set it
    // back.
    bool readProtected = false;

    bool bus = true;
    DfuState state = DfuState::dfuIDLE;
    DfuStatus status = DfuStatus::OK;
    std::uint32_t pointer = defaultAddressPointer;
    unsigned alt = 0;
    // Empty until a leave has been carried out, then the address pointer at that moment. It can
    // still be read after a replug.
    std::optional<std::uint32_t> jump;

    // Set by a DNLOAD with data, used up by the next GETSTATUS, dropped by ABORT and power-on.
    std::optional<Pending> pending;
    // This and the busy fields below have a meaning only in dfuDNBUSY; they are filled whenever
    // that state is entered.
    std::chrono::microseconds busyUntil {};
    std::uint32_t busyReportedMs = 0;
    unsigned busyExtraPolls = 0;
    bool busyForever = false;
    DfuState busyFinalState = DfuState::dfuDNLOAD_IDLE;
    DfuStatus busyFinalStatus = DfuStatus::OK;

    std::optional<std::chrono::microseconds> lastStatusAt;
    std::uint32_t lastPollMs = 0;
    unsigned clrStatusFallbacksDone = 0;

    // Describes the request being handled. Set by handle() and read by the fault checks further
    // down, so it is stale between requests.
    KindSet currentKinds;
    // Indexed by RequestKind. One request raises several entries (a page erase raises Any, Dnload,
    // Block, Command and Erase), so their sum is not the number of requests.
    unsigned counts[requestKindCount] {};
    unsigned earlyPollCount = 0;
    std::vector<TranscriptEntry> transcript;
};

//==============================================================================
SimulatedZentrak::SimulatedZentrak (Profile p, Faults f, Clock clock)
    : profileData (std::move (p)), faultData (std::move (f)), impl (std::make_unique<Impl> (profileData, faultData, std::move (clock)))
{
}

// Defined here because unique_ptr needs the complete Impl to delete it.
SimulatedZentrak::~SimulatedZentrak() = default;

std::vector<std::uint8_t> SimulatedZentrak::sysfsDescriptors() const
{
    // Given as they are, with no check of their form. No lock is needed, since the profile does
    // not change after construction.
    if (! profileData.rawDescriptors.empty())
        return profileData.rawDescriptors;

    std::lock_guard<std::mutex> guard (lock);
    auto d = impl->descriptors.deviceDescriptor();
    const auto c = impl->descriptors.configurationDescriptor();
    // The device descriptor comes first and the configuration follows directly, as in the Linux
    // sysfs attribute.
    d.insert (d.end(), c.begin(), c.end());
    return d;
}

std::vector<std::uint8_t> SimulatedZentrak::deviceDescriptor() const
{
    std::lock_guard<std::mutex> guard (lock);
    return impl->descriptors.deviceDescriptor();
}

std::vector<std::uint8_t> SimulatedZentrak::configurationDescriptor() const
{
    std::lock_guard<std::mutex> guard (lock);
    return impl->descriptors.configurationDescriptor();
}

unsigned SimulatedZentrak::dfuInterfaceNumber() const
{
    std::lock_guard<std::mutex> guard (lock);
    return impl->descriptors.dfuInterface();
}

unsigned SimulatedZentrak::altSettingCount() const
{
    std::lock_guard<std::mutex> guard (lock);
    return impl->descriptors.altSettingCount();
}

int SimulatedZentrak::open()
{
    std::lock_guard<std::mutex> guard (lock);
    // A device that is off the bus gives ENODEV even when a fault sets another error for open.
    if (! impl->bus)
        return ENODEV;
    return faultData.openErrno;
}

int SimulatedZentrak::claimInterface (unsigned interfaceNumber)
{
    std::lock_guard<std::mutex> guard (lock);
    if (! impl->bus)
        return ENODEV;
    if (interfaceNumber >= impl->descriptors.interfaceCount())
        return ENOENT;
    return faultData.claimErrno;
}

int SimulatedZentrak::releaseInterface (unsigned interfaceNumber)
{
    // Does not look at the bus, so an interface can still be released after the device is gone.
    std::lock_guard<std::mutex> guard (lock);
    return interfaceNumber < impl->descriptors.interfaceCount() ? 0 : ENOENT;
}

int SimulatedZentrak::setInterface (unsigned interfaceNumber, unsigned altSetting)
{
    std::lock_guard<std::mutex> guard (lock);
    if (! impl->bus)
        return ENODEV;
    // The fault returns before selectAlt(), so the old alt setting stays. This path does not go
    // through handle(): it is not counted, logged or seen by fault triggers.
    if (faultData.setInterfaceErrno != 0)
        return faultData.setInterfaceErrno;
    return impl->selectAlt (interfaceNumber, altSetting);
}

int SimulatedZentrak::setConfiguration (int)
{
    return 0;
}

void SimulatedZentrak::busReset()
{
    std::lock_guard<std::mutex> guard (lock);
    // Completes a DETACH and does nothing in any other state; replug() is what restarts the
    // protocol.
    if (impl->state == DfuState::appDETACH)
    {
        impl->state = DfuState::dfuIDLE;
        impl->status = DfuStatus::OK;
    }
}

ControlReply SimulatedZentrak::handleControl (const SetupPacket& setup, const std::uint8_t* outData, std::size_t outLength)
{
    std::vector<std::uint8_t> out;
    // Data is taken only for host-to-device requests and never beyond wLength, even if the
    // caller's buffer is longer. The copy is local, so it is made before taking the lock.
    if ((setup.bmRequestType & 0x80) == 0 && outData != nullptr)
        out.assign (outData, outData + std::min<std::size_t> (outLength, setup.wLength));
    std::lock_guard<std::mutex> guard (lock);
    return impl->handle (setup, out);
}

ControlReply SimulatedZentrak::handleControl (const SetupPacket& setup, const std::vector<std::uint8_t>& outData)
{
    // Takes no lock itself: the overload it calls does, and std::mutex cannot be locked twice by
    // one thread. An empty vector may give a null pointer, which that overload accepts.
    return handleControl (setup, outData.data(), outData.size());
}

bool SimulatedZentrak::onBus() const
{
    std::lock_guard<std::mutex> guard (lock);
    return impl->bus;
}

void SimulatedZentrak::replug()
{
    std::lock_guard<std::mutex> guard (lock);
    impl->powerOn();
}

std::optional<std::uint32_t> SimulatedZentrak::jumpAddress() const
{
    std::lock_guard<std::mutex> guard (lock);
    return impl->jump;
}

DfuState SimulatedZentrak::state() const
{
    std::lock_guard<std::mutex> guard (lock);
    return impl->state;
}

DfuStatus SimulatedZentrak::status() const
{
    std::lock_guard<std::mutex> guard (lock);
    return impl->status;
}

std::uint32_t SimulatedZentrak::addressPointer() const
{
    std::lock_guard<std::mutex> guard (lock);
    return impl->pointer;
}

unsigned SimulatedZentrak::currentAltSetting() const
{
    std::lock_guard<std::mutex> guard (lock);
    return impl->alt;
}

std::vector<MemorySegment> SimulatedZentrak::segments (unsigned altSetting) const
{
    std::lock_guard<std::mutex> guard (lock);
    return impl->memory.segments (altSetting);
}

std::vector<std::uint8_t> SimulatedZentrak::readMemory (std::uint32_t address, std::size_t length) const
{
    // A direct look at the cells, outside the protocol: read protection, alt setting and DFU state
    // play no part. A range the memory map cannot supply gives an empty vector.
    std::lock_guard<std::mutex> guard (lock);
    const auto* bytes = impl->memory.bytes (address, length);
    if (bytes == nullptr)
        return {};
    return { bytes, bytes + length };
}

bool SimulatedZentrak::writeMemory (std::uint32_t address, const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard<std::mutex> guard (lock);
    // The bytes replace the old ones as they are, without the overwrite rule or any busy time. If
    // the range is not available as a whole, nothing is written.
    auto* cells = impl->memory.bytes (address, bytes.size());
    if (cells == nullptr)
        return false;
    std::copy (bytes.begin(), bytes.end(), cells);
    return true;
}

bool SimulatedZentrak::isErased (std::uint32_t address, std::size_t length) const
{
    // Must not hold the lock here, because readMemory() takes it. The size check matters: all_of
    // is true for an empty vector, so without it an unmapped range would pass as erased. A length
    // of 0 gives true.
    const auto bytes = readMemory (address, length);
    return bytes.size() == length && std::all_of (bytes.begin(), bytes.end(), [] (std::uint8_t b) { return b == 0xFF; });
}

unsigned SimulatedZentrak::requestCount (RequestKind kind) const
{
    std::lock_guard<std::mutex> guard (lock);
    return impl->counts[static_cast<std::size_t> (kind)];
}

unsigned SimulatedZentrak::earlyPolls() const
{
    std::lock_guard<std::mutex> guard (lock);
    return impl->earlyPollCount;
}

std::vector<TranscriptEntry> SimulatedZentrak::transcript() const
{
    std::lock_guard<std::mutex> guard (lock);
    // Returned as a copy, so the caller can go through it while further requests add entries.
    return impl->transcript;
}

std::string SimulatedZentrak::transcriptText() const
{
    std::string text;
    // Works on the copy from transcript(), which does the locking; the text is put together with
    // the device free for other threads.
    for (const auto& e : transcript())
        text += e.toString() + "\n";
    return text;
}

} // namespace ZentrakSim
