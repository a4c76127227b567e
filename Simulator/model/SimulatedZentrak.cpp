// The simulated Zentrak's device model. References: USB DFU 1.1 (state table, section 6 and A.1),
// AN3156 (the STM32 ROM's DfuSe commands), device-facts.md (what real ROMs do), and ST's USB device
// library usbd_dfu.c for details the documents leave open (noted where used).

#include "SimulatedZentrak.h"

#include "MemoryMap.h"
#include "UsbDescriptors.h"

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace ZentrakSim
{

//==============================================================================
const char* toString (DfuState state)
{
    switch (state)
    {
        case DfuState::appIDLE:                return "appIDLE";
        case DfuState::appDETACH:              return "appDETACH";
        case DfuState::dfuIDLE:                return "dfuIDLE";
        case DfuState::dfuDNLOAD_SYNC:         return "dfuDNLOAD-SYNC";
        case DfuState::dfuDNBUSY:              return "dfuDNBUSY";
        case DfuState::dfuDNLOAD_IDLE:         return "dfuDNLOAD-IDLE";
        case DfuState::dfuMANIFEST_SYNC:       return "dfuMANIFEST-SYNC";
        case DfuState::dfuMANIFEST:            return "dfuMANIFEST";
        case DfuState::dfuMANIFEST_WAIT_RESET: return "dfuMANIFEST-WAIT-RESET";
        case DfuState::dfuUPLOAD_IDLE:         return "dfuUPLOAD-IDLE";
        case DfuState::dfuERROR:               return "dfuERROR";
    }
    return "?";
}

const char* toString (DfuStatus status)
{
    switch (status)
    {
        case DfuStatus::OK:              return "OK";
        case DfuStatus::errTARGET:       return "errTARGET";
        case DfuStatus::errFILE:         return "errFILE";
        case DfuStatus::errWRITE:        return "errWRITE";
        case DfuStatus::errERASE:        return "errERASE";
        case DfuStatus::errCHECK_ERASED: return "errCHECK_ERASED";
        case DfuStatus::errPROG:         return "errPROG";
        case DfuStatus::errVERIFY:       return "errVERIFY";
        case DfuStatus::errADDRESS:      return "errADDRESS";
        case DfuStatus::errNOTDONE:      return "errNOTDONE";
        case DfuStatus::errFIRMWARE:     return "errFIRMWARE";
        case DfuStatus::errVENDOR:       return "errVENDOR";
        case DfuStatus::errUSBR:         return "errUSBR";
        case DfuStatus::errPOR:          return "errPOR";
        case DfuStatus::errUNKNOWN:      return "errUNKNOWN";
        case DfuStatus::errSTALLEDPKT:   return "errSTALLEDPKT";
    }
    return "?";
}

SetupPacket SetupPacket::fromBytes (const std::uint8_t* b)
{
    SetupPacket s;
    s.bmRequestType = b[0];
    s.bRequest = b[1];
    s.wValue = static_cast<std::uint16_t> (b[2] | (b[3] << 8));
    s.wIndex = static_cast<std::uint16_t> (b[4] | (b[5] << 8));
    s.wLength = static_cast<std::uint16_t> (b[6] | (b[7] << 8));
    return s;
}

namespace
{
    std::string hex (std::uint32_t value)
    {
        char buffer[16];
        std::snprintf (buffer, sizeof (buffer), "0x%08X", static_cast<unsigned> (value));
        return buffer;
    }

    std::string bytesToHex (const std::vector<std::uint8_t>& bytes, std::size_t max = 16)
    {
        std::string s;
        char buffer[4];
        for (std::size_t i = 0; i < bytes.size() && i < max; ++i)
        {
            std::snprintf (buffer, sizeof (buffer), i == 0 ? "%02X" : " %02X", bytes[i]);
            s += buffer;
        }
        if (bytes.size() > max)
            s += " ...";
        return s;
    }

    const char* outcomeName (ControlOutcome o)
    {
        switch (o)
        {
            case ControlOutcome::Ack:      return "ack";
            case ControlOutcome::Stall:    return "STALL";
            case ControlOutcome::Unplug:   return "UNPLUG";
            case ControlOutcome::NoAnswer: return "NO ANSWER";
        }
        return "?";
    }

    std::uint32_t ceilDiv (std::uint64_t a, std::uint64_t b)
    {
        return static_cast<std::uint32_t> ((a + b - 1) / b);
    }

    // bRequest codes of the standard requests (USB 2.0 table 9-4).
    enum StandardRequest : std::uint8_t
    {
        GET_STATUS = 0, CLEAR_FEATURE = 1, SET_FEATURE = 3, SET_ADDRESS = 5, GET_DESCRIPTOR = 6,
        GET_CONFIGURATION = 8, SET_CONFIGURATION = 9, GET_INTERFACE = 10, SET_INTERFACE = 11
    };

    const std::uint32_t defaultAddressPointer = 0x08000000;
}

std::string TranscriptEntry::toString() const
{
    std::ostringstream s;
    char setupText[64];
    std::snprintf (setupText, sizeof (setupText), "%02X %02X %04X %04X %04X", setup.bmRequestType, setup.bRequest,
                   setup.wValue, setup.wIndex, setup.wLength);
    s << "#" << number << " t=" << time.count() << "us " << setupText;
    if (! outData.empty())
        s << " out[" << bytesToHex (outData) << "]";
    s << " -> " << outcomeName (outcome);
    if (outcome == ControlOutcome::Ack && ! inData.empty())
        s << " in[" << bytesToHex (inData) << "]";
    if (leaveBusAfter)
        s << " (leaves the bus)";
    if (earlyPoll)
        s << " (early poll)";
    s << " | " << ZentrakSim::toString (stateAfter) << "/" << ZentrakSim::toString (statusAfter);
    if (! note.empty())
        s << " | " << note;
    return s.str();
}

//==============================================================================
struct SimulatedZentrak::Impl
{
    using KindSet = std::bitset<requestKindCount>;

    // A DNLOAD waiting for the GETSTATUS that executes it.
    struct Pending
    {
        RequestKind kind = RequestKind::Data;   // SetAddress, Erase, MassErase, ReadUnprotect, UnknownCommand, Data
        std::vector<std::uint8_t> data;
        std::uint16_t blockNum = 0;
        std::optional<DfuStatus> forcedError;
        unsigned extraBusyPolls = 0;
        bool busyForever = false;
    };

    // What an executed command or block ends in.
    struct Outcome
    {
        DfuStatus status = DfuStatus::OK;
        std::uint32_t reportedMs = 0;
        std::uint32_t actualMs = 0;
        bool leaveBus = false;
        std::string note;
    };

    Impl (const Profile& p, const Faults& f, Clock c)
        : profile (p), faults (f), clock (std::move (c)), descriptors (p, f), memory (p.layouts), readProtected (f.readProtected)
    {
        if (! clock)
            clock = [] { return std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now().time_since_epoch()); };
        powerOn();
    }

    // USB power-on / re-enumeration: protocol state back to the start, memories kept.
    void powerOn()
    {
        bus = true;
        state = faults.startState.value_or (profile.initialState);
        status = DfuStatus::OK;
        if (state == DfuState::dfuERROR)
            status = profile.initialStatus != DfuStatus::OK ? profile.initialStatus : DfuStatus::errFIRMWARE;
        pointer = defaultAddressPointer;
        alt = 0;
        pending.reset();
        lastPollMs = 0;
        lastStatusAt.reset();

        if (state == DfuState::dfuDNBUSY)
        {
            // Enumerated as if a block were being written: reported busy once, then dfuDNLOAD-IDLE.
            busyUntil = clock();
            busyReportedMs = 0;
            busyExtraPolls = 1;
            busyForever = false;
            busyFinalState = DfuState::dfuDNLOAD_IDLE;
            busyFinalStatus = DfuStatus::OK;
        }
    }

    // AN3156: block n >= 2 lies at the pointer + (n - 2) x wTransferSize. The ROM multiplies by its own
    // transfer size, not by the length of the request: dfu-util -U asks for a short last block
    // (e.g. 188 bytes as block 37) and gets the bytes that follow the previous full block.
    std::uint64_t blockAddress (std::uint16_t blockNum) const
    {
        return std::uint64_t (pointer) + std::uint64_t (blockNum - 2) * profile.wTransferSize;
    }

    //==============================================================================
    std::uint32_t ms (std::uint32_t value) const { return profile.fast ? 0 : value; }

    const EraseTiming* eraseTimingFor (std::uint32_t pageSize) const
    {
        const EraseTiming* best = nullptr;
        for (const auto& t : profile.timing.pageErase)
            if (t.pageSize >= pageSize && (best == nullptr || t.pageSize < best->pageSize))
                best = &t;
        if (best == nullptr)
            for (const auto& t : profile.timing.pageErase)
                if (best == nullptr || t.pageSize > best->pageSize)
                    best = &t;
        return best;
    }

    std::uint32_t programMs (std::size_t bytes) const
    {
        const auto unit = std::max<std::uint32_t> (1, profile.timing.programUnitBytes);
        const auto units = ceilDiv (bytes, unit);
        return static_cast<std::uint32_t> (std::ceil (units * profile.timing.programUnitMicros / 1000.0));
    }
    //==============================================================================
    // AN3156: the commands and data blocks, executed at the first GETSTATUS after their DNLOAD.
    // With apply false (a fault ends the block in dfuERROR) nothing is changed: only the timing is computed.
    Outcome execute (const Pending& p, bool apply)
    {
        Outcome o;
        const auto& d = p.data;
        const auto address = [&] { return std::uint32_t (d[1] | (d[2] << 8) | (d[3] << 16) | (std::uint32_t (d[4]) << 24)); };

        switch (p.kind)
        {
            case RequestKind::SetAddress:
            {
                o.reportedMs = o.actualMs = ms (profile.timing.setAddressMs);
                if (d.size() != 5)
                {
                    o.status = DfuStatus::errSTALLEDPKT;
                    o.note = "set address: " + std::to_string (d.size()) + " bytes";
                }
                else if (memory.segmentAt (alt, address()) == nullptr)
                {
                    o.status = DfuStatus::errTARGET;
                    o.note = "set address " + hex (address()) + ": no memory there";
                }
                else
                {
                    if (apply)
                        pointer = address();
                    o.note = "set address " + hex (address());
                }
                break;
            }

            case RequestKind::Erase:
            {
                if (d.size() != 5)
                {
                    o.status = DfuStatus::errSTALLEDPKT;
                    o.note = "erase: " + std::to_string (d.size()) + " bytes";
                    break;
                }
                const auto* s = memory.segmentAt (alt, address());
                if (s == nullptr || ! s->erasable())
                {
                    o.status = DfuStatus::errTARGET;
                    o.note = "erase " + hex (address()) + ": not erasable";
                    break;
                }
                const auto* t = eraseTimingFor (s->pageSize);
                o.reportedMs = ms (t != nullptr ? t->reportedMs : 0);
                o.actualMs = ms (t != nullptr ? t->actualMs : 0);
                if (readProtected)
                {
                    o.status = DfuStatus::errVENDOR;
                    o.note = "erase " + hex (address()) + ": read protection active";
                    break;
                }
                const auto page = s->base + (address() - s->base) / s->pageSize * s->pageSize;
                if (apply)
                    memory.erase (page, s->pageSize);
                o.note = "erase page " + hex (page) + " (" + std::to_string (s->pageSize) + " bytes)";
                break;
            }

            case RequestKind::MassErase:
            {
                o.reportedMs = ms (profile.timing.massEraseReportedMs);
                o.actualMs = ms (profile.timing.massEraseActualMs);
                if (readProtected)
                {
                    o.status = DfuStatus::errVENDOR;
                    o.note = "mass erase: read protection active";
                    break;
                }
                if (apply)
                    memory.eraseErasable (alt);
                o.note = "mass erase";
                break;
            }

            case RequestKind::ReadUnprotect:
            {
                o.reportedMs = ms (profile.timing.massEraseReportedMs);
                o.actualMs = ms (profile.timing.massEraseActualMs);
                if (d.size() != 1)
                {
                    o.status = DfuStatus::errSTALLEDPKT;
                    o.note = "read unprotect: " + std::to_string (d.size()) + " bytes";
                    break;
                }
                // AN3156: erases the flash (and RAM), removes the protection, then the device resets.
                if (! apply)
                    break;
                memory.eraseErasable (0);
                readProtected = false;
                o.leaveBus = true;
                o.note = "read unprotect: flash erased, device resets";
                break;
            }

            case RequestKind::Data:
            {
                const auto start = blockAddress (p.blockNum);
                o.reportedMs = o.actualMs = ms (programMs (d.size()));
                if (! memory.rangeHas (alt, start, d.size(), &MemorySegment::writeable))
                {
                    o.status = DfuStatus::errTARGET;
                    o.note = "data " + std::to_string (d.size()) + " bytes at " + hex (static_cast<std::uint32_t> (start)) + ": not writeable";
                    break;
                }
                const auto a = static_cast<std::uint32_t> (start);
                o.note = "data " + std::to_string (d.size()) + " bytes at " + hex (a);
                if (readProtected)
                {
                    o.status = DfuStatus::errVENDOR;
                    o.note += ": read protection active";
                    break;
                }
                auto* cells = memory.bytes (a, d.size());   // not null: the range lies in writeable segments
                for (std::size_t i = 0; apply && i < d.size(); ++i)
                {
                    auto& cell = cells[i];
                    const auto* s = memory.segmentAt (alt, static_cast<std::uint32_t> (a + i));
                    if (! s->erasable() || cell == 0xFF)   // option bytes and the like are stored as they come
                    {
                        cell = d[i];
                    }
                    else if (profile.overwrite == OverwriteRule::ClearBits)
                    {
                        cell = static_cast<std::uint8_t> (cell & d[i]);
                    }
                    else
                    {
                        o.status = DfuStatus::errPROG;
                        o.note += ": not erased at " + hex (static_cast<std::uint32_t> (a + i));
                        break;
                    }
                }
                break;
            }

            default:   // UnknownCommand (a zero-length DNLOAD never gets here: it leaves DFU)
                o.status = DfuStatus::errSTALLEDPKT;
                o.note = "unknown command 0x" + bytesToHex ({ d.at (0) });
                break;
        }

        return o;
    }

    //==============================================================================
    KindSet classify (const SetupPacket& s, const std::vector<std::uint8_t>& out, bool& isDfu) const
    {
        KindSet k;
        k.set (static_cast<std::size_t> (RequestKind::Any));
        isDfu = false;

        const auto set = [&k] (RequestKind kind) { k.set (static_cast<std::size_t> (kind)); };

        if ((s.bmRequestType == 0x21 || s.bmRequestType == 0xA1) && ! faults.noDfuInterface && s.wIndex == descriptors.dfuInterface())
        {
            const bool in = s.bmRequestType == 0xA1;
            switch (s.bRequest)
            {
                case 0: if (! in) { set (RequestKind::Detach); isDfu = true; } break;
                case 1:
                    if (! in)
                    {
                        isDfu = true;
                        set (RequestKind::Dnload);
                        if (s.wLength == 0)
                            set (RequestKind::Leave);
                        else if (s.wValue >= 2)
                            { set (RequestKind::Block); set (RequestKind::Data); }
                        else if (s.wValue == 0)
                        {
                            set (RequestKind::Block);
                            set (RequestKind::Command);
                            const auto code = out.empty() ? -1 : out[0];
                            if (code == 0x21)                           set (RequestKind::SetAddress);
                            else if (code == 0x41 && out.size() == 1)   set (RequestKind::MassErase);
                            else if (code == 0x41)                      set (RequestKind::Erase);
                            else if (code == 0x92)                      set (RequestKind::ReadUnprotect);
                            else                                        set (RequestKind::UnknownCommand);
                        }
                    }
                    break;
                case 2: if (in)   { set (RequestKind::Upload); isDfu = true; } break;
                case 3: if (in)   { set (RequestKind::GetStatus); isDfu = true; } break;
                case 4: if (! in) { set (RequestKind::ClrStatus); isDfu = true; } break;
                case 5: if (in)   { set (RequestKind::GetState); isDfu = true; } break;
                case 6: if (! in) { set (RequestKind::Abort); isDfu = true; } break;
                default: break;
            }
        }
        else if (s.bmRequestType == 0x80 || s.bmRequestType == 0x00 || s.bmRequestType == 0x81 || s.bmRequestType == 0x01)
        {
            set (RequestKind::Standard);
            if (s.bRequest == GET_DESCRIPTOR && (s.bmRequestType & 0x80) != 0)
                set (RequestKind::GetDescriptor);
        }

        if (! isDfu && ! k.test (static_cast<std::size_t> (RequestKind::Standard)))
            set (RequestKind::Other);

        return k;
    }

    bool fires (const Trigger& t, const KindSet& kinds) const
    {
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
        pollMs = std::min<std::uint32_t> (pollMs, 0xFFFFFF);
        return { static_cast<std::uint8_t> (st), static_cast<std::uint8_t> (pollMs & 0xFF),
                 static_cast<std::uint8_t> ((pollMs >> 8) & 0xFF), static_cast<std::uint8_t> ((pollMs >> 16) & 0xFF),
                 static_cast<std::uint8_t> (s), 0 };
    }

    // DFU_GETSTATUS: where commands and data are executed, and where busy time is checked.
    ControlReply getStatus (TranscriptEntry& entry, std::chrono::microseconds now)
    {
        ControlReply reply;

        if (lastStatusAt && now < *lastStatusAt + std::chrono::milliseconds (lastPollMs))
        {
            ++earlyPollCount;
            entry.earlyPoll = true;
        }

        std::uint32_t poll = 0;

        switch (state)
        {
            case DfuState::dfuDNLOAD_SYNC:
            {
                auto o = execute (*pending, ! pending->forcedError);
                if (pending->forcedError)
                {
                    o.status = *pending->forcedError;
                    o.note += " (fault: not done, ends in " + std::string (toString (o.status)) + ")";
                }
                entry.note = o.note;
                busyUntil = now + std::chrono::milliseconds (o.actualMs);
                busyReportedMs = o.reportedMs;
                busyExtraPolls = pending->extraBusyPolls;
                busyForever = pending->busyForever;
                busyFinalState = o.status == DfuStatus::OK ? DfuState::dfuDNLOAD_IDLE : DfuState::dfuERROR;
                busyFinalStatus = o.status;
                pending.reset();
                state = DfuState::dfuDNBUSY;
                status = DfuStatus::OK;
                poll = o.reportedMs;
                reply.leaveBusAfter = o.leaveBus;
                break;
            }

            case DfuState::dfuDNBUSY:
            {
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
                    state = busyFinalState;
                    status = busyFinalStatus;
                }
                break;
            }

            case DfuState::dfuMANIFEST_SYNC:
                // Not manifestation tolerant: report dfuMANIFEST, then leave the bus and run the code at the pointer.
                state = DfuState::dfuMANIFEST;
                status = DfuStatus::OK;
                reply.leaveBusAfter = true;
                jump = pointer;
                entry.note = "manifest: leaves DFU, jumps to " + hex (pointer);
                break;

            default:
                break;
        }

        reply.data = statusReply (status, poll, state);
        lastStatusAt = now;
        lastPollMs = poll;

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

            case DfuRequest::GETSTATE:
                reply.data = { static_cast<std::uint8_t> (state) };
                return reply;

            case DfuRequest::DETACH:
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
                if (! idle && ! dnloadIdle)
                    return stall ("DNLOAD in " + std::string (toString (state)), entry.note);
                if (s.wLength == 0)
                {
                    state = DfuState::dfuMANIFEST_SYNC;
                    entry.note = "zero-length DNLOAD: leave DFU at the next GETSTATUS";
                    return reply;
                }
                if (s.wValue == 1)
                    return stall ("DNLOAD wBlockNum 1", entry.note);
                if (s.wLength > profile.wTransferSize)
                    return stall ("DNLOAD longer than wTransferSize", entry.note);

                Pending p;
                p.data = out;
                p.blockNum = s.wValue;
                if (s.wValue >= 2)
                    p.kind = RequestKind::Data;
                else
                    for (auto k : { RequestKind::SetAddress, RequestKind::Erase, RequestKind::MassErase,
                                    RequestKind::ReadUnprotect, RequestKind::UnknownCommand })
                        if (currentKinds.test (static_cast<std::size_t> (k)))
                            p.kind = k;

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

                pending = std::move (p);
                state = DfuState::dfuDNLOAD_SYNC;
                return reply;
            }

            case DfuRequest::UPLOAD:
            {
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
                    while (length < s.wLength && start + length <= 0xFFFFFFFFull)
                    {
                        const auto* seg = memory.segmentAt (alt, static_cast<std::uint32_t> (start + length));
                        if (seg == nullptr || ! seg->readable())
                            break;
                        length = static_cast<std::size_t> (std::min<std::uint64_t> (s.wLength, seg->end() - start));
                    }
                    if (length == 0)
                    {
                        state = DfuState::dfuERROR;
                        status = DfuStatus::errTARGET;
                        return stall ("upload at " + hex (static_cast<std::uint32_t> (start)) + ": not readable", entry.note);
                    }
                    if (readProtected)
                    {
                        state = DfuState::dfuERROR;
                        status = DfuStatus::errVENDOR;
                        return stall ("upload: read protection active", entry.note);
                    }
                    const auto* bytes = memory.bytes (static_cast<std::uint32_t> (start), length);
                    reply.data.assign (bytes, bytes + length);
                    entry.note = "upload " + std::to_string (length) + " bytes from " + hex (static_cast<std::uint32_t> (start));
                }

                if (reply.data.size() > s.wLength)
                    reply.data.resize (s.wLength);
                // DFU 1.1 6.2: a short frame ends the upload.
                state = reply.data.size() < s.wLength ? DfuState::dfuIDLE : DfuState::dfuUPLOAD_IDLE;
                return reply;
            }
        }

        return stall ("unknown DFU request", entry.note);
    }

    ControlReply standardRequest (const SetupPacket& s, TranscriptEntry& entry)
    {
        ControlReply reply;
        const bool toInterface = (s.bmRequestType & 0x1F) == 1;
        const bool in = (s.bmRequestType & 0x80) != 0;

        if (in && s.bRequest == GET_DESCRIPTOR)
        {
            const auto type = static_cast<std::uint8_t> (s.wValue >> 8);
            const auto index = static_cast<unsigned> (s.wValue & 0xFF);
            std::optional<std::vector<std::uint8_t>> d;

            if (type == DT_DEVICE && ! toInterface)                      d = descriptors.deviceDescriptor();
            else if (type == DT_CONFIG && index == 0 && ! toInterface)   d = descriptors.configurationDescriptor();
            else if (type == DT_STRING && ! toInterface)                 d = descriptors.stringDescriptor (index);
            else if (type == DT_DFU_FUNCTIONAL && ! faults.noDfuInterface) d = descriptors.functionalDescriptor();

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
            reply.data = { 1 };
        }
        else if (in && s.bRequest == GET_INTERFACE && toInterface && s.wIndex < descriptors.interfaceCount())
        {
            reply.data = { static_cast<std::uint8_t> (s.wIndex == descriptors.dfuInterface() ? alt : 0) };
        }
        else if (! in && s.bRequest == SET_INTERFACE && toInterface)
        {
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

        if (reply.data.size() > s.wLength)
            reply.data.resize (s.wLength);
        return reply;
    }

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
        if (! bus)
            return { ControlOutcome::Unplug, {}, false };

        const auto now = clock();
        bool isDfu = false;
        currentKinds = classify (s, out, isDfu);

        for (std::size_t i = 0; i < requestKindCount; ++i)
            if (currentKinds.test (i))
                ++counts[i];

        TranscriptEntry entry;
        entry.number = counts[static_cast<std::size_t> (RequestKind::Any)];
        entry.time = now;
        entry.setup = s;
        entry.outData = out;

        ControlReply reply;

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
    bool readProtected = false;

    bool bus = true;
    DfuState state = DfuState::dfuIDLE;
    DfuStatus status = DfuStatus::OK;
    std::uint32_t pointer = defaultAddressPointer;
    unsigned alt = 0;
    std::optional<std::uint32_t> jump;

    std::optional<Pending> pending;
    std::chrono::microseconds busyUntil {};
    std::uint32_t busyReportedMs = 0;
    unsigned busyExtraPolls = 0;
    bool busyForever = false;
    DfuState busyFinalState = DfuState::dfuDNLOAD_IDLE;
    DfuStatus busyFinalStatus = DfuStatus::OK;

    std::optional<std::chrono::microseconds> lastStatusAt;
    std::uint32_t lastPollMs = 0;
    unsigned clrStatusFallbacksDone = 0;

    KindSet currentKinds;
    unsigned counts[requestKindCount] {};
    unsigned earlyPollCount = 0;
    std::vector<TranscriptEntry> transcript;
};

//==============================================================================
SimulatedZentrak::SimulatedZentrak (Profile p, Faults f, Clock clock)
    : profileData (std::move (p)), faultData (std::move (f)), impl (std::make_unique<Impl> (profileData, faultData, std::move (clock)))
{
}

SimulatedZentrak::~SimulatedZentrak() = default;

std::vector<std::uint8_t> SimulatedZentrak::sysfsDescriptors() const
{
    if (! profileData.rawDescriptors.empty())
        return profileData.rawDescriptors;

    std::lock_guard<std::mutex> guard (lock);
    auto d = impl->descriptors.deviceDescriptor();
    const auto c = impl->descriptors.configurationDescriptor();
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
    std::lock_guard<std::mutex> guard (lock);
    return interfaceNumber < impl->descriptors.interfaceCount() ? 0 : ENOENT;
}

int SimulatedZentrak::setInterface (unsigned interfaceNumber, unsigned altSetting)
{
    std::lock_guard<std::mutex> guard (lock);
    if (! impl->bus)
        return ENODEV;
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
    if (impl->state == DfuState::appDETACH)
    {
        impl->state = DfuState::dfuIDLE;
        impl->status = DfuStatus::OK;
    }
}

ControlReply SimulatedZentrak::handleControl (const SetupPacket& setup, const std::uint8_t* outData, std::size_t outLength)
{
    std::vector<std::uint8_t> out;
    if ((setup.bmRequestType & 0x80) == 0 && outData != nullptr)
        out.assign (outData, outData + std::min<std::size_t> (outLength, setup.wLength));
    std::lock_guard<std::mutex> guard (lock);
    return impl->handle (setup, out);
}

ControlReply SimulatedZentrak::handleControl (const SetupPacket& setup, const std::vector<std::uint8_t>& outData)
{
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
    std::lock_guard<std::mutex> guard (lock);
    const auto* bytes = impl->memory.bytes (address, length);
    if (bytes == nullptr)
        return {};
    return { bytes, bytes + length };
}

bool SimulatedZentrak::writeMemory (std::uint32_t address, const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard<std::mutex> guard (lock);
    auto* cells = impl->memory.bytes (address, bytes.size());
    if (cells == nullptr)
        return false;
    std::copy (bytes.begin(), bytes.end(), cells);
    return true;
}

bool SimulatedZentrak::isErased (std::uint32_t address, std::size_t length) const
{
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
    return impl->transcript;
}

std::string SimulatedZentrak::transcriptText() const
{
    std::string text;
    for (const auto& e : transcript())
        text += e.toString() + "\n";
    return text;
}

} // namespace ZentrakSim
