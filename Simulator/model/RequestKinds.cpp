/*
 * Sorts a control transfer into the set of kinds it belongs to, and turns kinds into names and
 * back. Both name lookups read one table, so a name that is printed can also be parsed. The
 * classification uses only the setup packet, the data sent with it and the DFU interface number.
 * It keeps no state, so the device's DFU state never changes the answer.
 */
#include "RequestKinds.h"

#include <cctype>

namespace ZentrakSim
{

namespace
{
    struct KindName { RequestKind kind; const char* name; };

    // Searched by value and not indexed, so the rows need not follow the enum's order. A kind
    // without a row would print as "?" and could not be parsed.
    const KindName kindNames[] = {
        { RequestKind::Any, "request" },           { RequestKind::Detach, "detach" },
        { RequestKind::Dnload, "dnload" },         { RequestKind::Upload, "upload" },
        { RequestKind::GetStatus, "getstatus" },   { RequestKind::ClrStatus, "clrstatus" },
        { RequestKind::GetState, "getstate" },     { RequestKind::Abort, "abort" },
        { RequestKind::Block, "block" },           { RequestKind::Command, "command" },
        { RequestKind::SetAddress, "setaddress" }, { RequestKind::Erase, "erase" },
        { RequestKind::MassErase, "masserase" },   { RequestKind::ReadUnprotect, "unprotect" },
        { RequestKind::UnknownCommand, "unknowncommand" }, { RequestKind::Data, "data" },
        { RequestKind::Leave, "leave" },           { RequestKind::Standard, "standard" },
        { RequestKind::GetDescriptor, "getdescriptor" }, { RequestKind::Other, "other" },
    };
}

const char* toString (RequestKind kind)
{
    for (const auto& k : kindNames)
        if (k.kind == kind)
            return k.name;
    return "?";
}

std::optional<RequestKind> requestKindFromString (const std::string& name)
{
    // The table is all lower case, so a lower-cased copy makes the match ignore case. The cast
    // matters because tolower is undefined for a negative char.
    std::string wanted = name;
    for (auto& c : wanted)
        c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    for (const auto& k : kindNames)
        if (wanted == k.name)
            return k.kind;
    // A second spelling accepted on input only: "any" parses to Any, which prints as "request".
    if (wanted == "any")
        return RequestKind::Any;
    return std::nullopt;
}

bool isBlockKind (RequestKind k)
{
    switch (k)
    {
        case RequestKind::Block: case RequestKind::Command: case RequestKind::SetAddress:
        case RequestKind::Erase: case RequestKind::MassErase: case RequestKind::ReadUnprotect:
        case RequestKind::UnknownCommand: case RequestKind::Data:
            return true;
        default:
            return false;
    }
}

KindSet classifyRequest (const SetupPacket& s, const std::vector<std::uint8_t>& out, std::optional<unsigned> dfuInterface, bool& isDfu)
{
    KindSet k;
    k.set (static_cast<std::size_t> (RequestKind::Any));
    isDfu = false;

    const auto set = [&k] (RequestKind kind) { k.set (static_cast<std::size_t> (kind)); };

    // 0x21 and 0xA1 are class requests to an interface, host to device and device to host. Without
    // a DFU interface none of them matches, and they end as Other.
    if ((s.bmRequestType == 0x21 || s.bmRequestType == 0xA1) && dfuInterface && s.wIndex == *dfuInterface)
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
                    // The length is tested before the block number, so an empty DNLOAD is Leave
                    // whatever its wValue. Block number 1 with data gets only Any and Dnload.
                    if (s.wLength == 0)
                        set (RequestKind::Leave);
                    else if (s.wValue >= 2)
                        { set (RequestKind::Block); set (RequestKind::Data); }
                    else if (s.wValue == 0)
                    {
                        set (RequestKind::Block);
                        set (RequestKind::Command);
                        // -1 equals no byte value, so a command that came without data is counted
                        // as UnknownCommand.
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

    // Also catches a DFU request number sent in the wrong direction, such as 3 with 0x21.
    if (! isDfu && ! k.test (static_cast<std::size_t> (RequestKind::Standard)))
        set (RequestKind::Other);

    return k;
}

} // namespace ZentrakSim
