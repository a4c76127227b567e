// The named device profiles. Strings and layouts are verbatim from real ROMs (dfu-util's device-logs);
// timings cite their public source (datasheets, dfu-util's tickets and dfuse.c, the OpenMV forum), as
// the README's timing table does. Figures marked "assumed" have no published source.

#include "Profiles.h"

namespace ZentrakSim
{

namespace
{
    // The Zentrak: an F105/F107-class part (128 pages of 2 KB) with its option bytes.
    Profile zentrakProfile()
    {
        Profile p;
        p.name = "zentrak";
        p.bcdUSB = 0x0100;
        p.bcdDevice = 0x2200;
        p.product = "STM32  BOOTLOADER";
        p.serial = "3574364C3034";
        p.layouts = { "@Internal Flash  /0x08000000/128*002Kg",
                      "@Option Bytes  /0x1FFFF800/01*016 e" };
        p.initialState = DfuState::dfuERROR;          // most ROMs enumerate in dfuERROR / errFIRMWARE
        p.initialStatus = DfuStatus::errFIRMWARE;
        p.overwrite = OverwriteRule::RefuseProg;      // F1: PGERR when a halfword is not erased
        // 2 KB page erase: the ROM reports 40 ms (F072 ROM, dfu-util ticket #78; F103/G030 datasheets: 40 ms max).
        p.timing.pageErase = { { 2048, 40, 40 } };
        // Mass erase: F103 datasheet 40 ms max (assumed to be what the ROM reports).
        p.timing.massEraseReportedMs = 40;
        p.timing.massEraseActualMs = 40;
        p.timing.setAddressMs = 0;
        // F103: 16-bit program 52.5 us typical, so a 2 KB block is 1024 x 52.5 us = 53.76 ms -> 54 ms.
        p.timing.programUnitBytes = 2;
        p.timing.programUnitMicros = 52.5;
        return p;
    }

    // The F105/F107 ROM itself (dfu-util's stm32f107.lsusb), a Zentrak's part: its older bootloader
    // (0x2000) with USB 1.00 descriptors, a product string naming the part, a serial that is not
    // unique, the option bytes writable like the flash ('g') and a start in dfuIDLE as its logs show.
    Profile f107Profile()
    {
        Profile p = zentrakProfile();
        p.name = "f107";
        p.bcdDevice = 0x2000;
        p.product = "STM32 0x418 DFU Bootloader";
        p.serial = "STM32";
        p.layouts = { "@Internal Flash  /0x08000000/128*002Kg",
                      "@Option Bytes  /0x1FFFF800/01*016 g" };
        p.initialState = DfuState::dfuIDLE;
        p.initialStatus = DfuStatus::OK;
        return p;
    }

    // F405/F407: 16/64/128 KB sectors, four alt settings.
    Profile f4Profile()
    {
        Profile p;
        p.name = "f4";
        p.bcdUSB = 0x0100;
        p.bcdDevice = 0x2200;
        p.product = "STM32  BOOTLOADER";
        p.serial = "336F38733036";
        p.layouts = { "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg",
                      "@Option Bytes  /0x1FFFC000/01*016 e",
                      "@OTP Memory /0x1FFF7800/01*512 e,01*016 e",
                      "@Device Feature/0xFFFF0000/01*004 e" };
        p.initialState = DfuState::dfuERROR;
        p.initialStatus = DfuStatus::errFIRMWARE;
        p.overwrite = OverwriteRule::ClearBits;       // RM0090: programming clears bits 1 -> 0, no error
        // Sector erase maxima (F411 datasheet): 16 KB 800 ms, 64 KB 2.4 s, 128 KB 2.6 s.
        p.timing.pageErase = { { 16 * 1024, 800, 800 }, { 64 * 1024, 2400, 2400 }, { 128 * 1024, 2600, 2600 } };
        // Mass erase: the ROM reports 100 ms (dfu-util dfuse.c) but takes up to 16 s (F411 datasheet).
        p.timing.massEraseReportedMs = 100;
        p.timing.massEraseActualMs = 16000;
        p.timing.setAddressMs = 0;
        // Assumed: 32-bit parallel programming, 16 us per word (F405 datasheet typical): 2 KB -> 9 ms.
        p.timing.programUnitBytes = 4;
        p.timing.programUnitMicros = 16.0;
        return p;
    }

    // F070/F072: 64 pages of 2 KB.
    Profile f072Profile()
    {
        Profile p;
        p.name = "f072";
        p.bcdUSB = 0x0100;
        p.bcdDevice = 0x2200;
        p.product = "STM32  BOOTLOADER";
        p.serial = "FFFFFFFEFFFF";
        p.layouts = { "@Internal Flash  /0x08000000/064*0002Kg",
                      "@Option Bytes  /0x1FFFF800/01*016 e" };
        p.initialState = DfuState::dfuERROR;          // F0 logs: dfuERROR / errFIRMWARE
        p.initialStatus = DfuStatus::errFIRMWARE;
        p.overwrite = OverwriteRule::RefuseProg;      // F0 flash is F1-like (PGERR)
        p.timing.pageErase = { { 2048, 40, 40 } };    // dfu-util ticket #78: reported 40 ms
        p.timing.massEraseReportedMs = 40;
        p.timing.massEraseActualMs = 40;
        p.timing.programUnitBytes = 2;
        p.timing.programUnitMicros = 52.5;            // F103 figure, F0 flash is of the same design
        return p;
    }

    // H743: 16 sectors of 128 KB, USB 2.00 descriptors.
    Profile h7Profile()
    {
        Profile p;
        p.name = "h7";
        p.bcdUSB = 0x0200;
        p.bcdDevice = 0x0200;
        p.product = "DFU in FS Mode";
        p.serial = "200364500000";
        p.layouts = { "@Internal Flash   /0x08000000/16*128Kg",
                      "@Option Bytes   /0x5200201C/01*128 e" };
        p.initialState = DfuState::dfuIDLE;           // assumed like the other new ROMs (G4 logs)
        p.initialStatus = DfuStatus::OK;
        p.overwrite = OverwriteRule::RefuseProg;      // flash words with ECC cannot be reprogrammed
        // 128 KB sector: 1 s typical, 2 s max; the ROM reports 1000 ms (OpenMV forum).
        p.timing.pageErase = { { 128 * 1024, 1000, 1000 } };
        p.timing.massEraseReportedMs = 1000;          // assumed
        p.timing.massEraseActualMs = 1000;
        // Assumed: one 256-bit flash word per 40 us: 2 KB -> 3 ms.
        p.timing.programUnitBytes = 32;
        p.timing.programUnitMicros = 40.0;
        return p;
    }

    // G474: 256 pages of 2 KB, two address groups in the option bytes string, wTransferSize 1024.
    Profile g4Profile()
    {
        Profile p;
        p.name = "g4";
        p.bcdUSB = 0x0200;
        p.bcdDevice = 0x0200;
        p.product = "DFU in FS Mode";
        p.serial = "2087367C5632";
        p.layouts = { "@Internal Flash   /0x08000000/256*02Kg",
                      "@Option Bytes   /0x1FFF7800/01*048 e/0x1FFFF800/01*048 e" };
        p.wTransferSize = 1024;
        p.initialState = DfuState::dfuIDLE;           // G4 logs start in dfuIDLE
        p.initialStatus = DfuStatus::OK;
        p.overwrite = OverwriteRule::RefuseProg;      // PROGERR
        // 2 KB page: G030 datasheet 22 ms typical, 40 ms max: reported 40, takes 22.
        p.timing.pageErase = { { 2048, 40, 22 } };
        p.timing.massEraseReportedMs = 40;            // assumed
        p.timing.massEraseActualMs = 22;
        // Assumed: one 64-bit double word per 85 us: 1 KB -> 11 ms.
        p.timing.programUnitBytes = 8;
        p.timing.programUnitMicros = 85.0;
        return p;
    }
}

// Every profile, in the order profileNames() lists them; each names itself.
Profile (*const profileMakers[])() = { zentrakProfile, f107Profile, f4Profile, f072Profile, h7Profile, g4Profile };

std::optional<Profile> makeProfile (const std::string& name)
{
    for (auto* make : profileMakers)
        if (auto profile = make(); profile.name == name)
            return profile;
    return std::nullopt;
}

std::vector<std::string> profileNames()
{
    std::vector<std::string> names;
    for (auto* make : profileMakers)
        names.push_back (make().name);
    return names;
}

} // namespace ZentrakSim
