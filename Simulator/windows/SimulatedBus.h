#pragma once

// The simulated Zentraks that the test build of libusb's Windows backend shows as its USB bus. C
// linkage: the backend is C, compiled against libusb's own internal headers.
//
// The bus is described by ZENTRAK_SIM, in zentrak-sim's words (its options before the PROGRAM), e.g.
//   ZENTRAK_SIM="--plug-after 1 --fault unplug@data#3 --flash Z:/tmp/flash.bin"
// Times count from zentrak_bus_start(). --flash, --expect and --report take effect at zentrak_bus_stop().
// Every function may be called from any thread.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What became of one control transfer.
enum zentrak_bus_outcome
{
    ZENTRAK_BUS_ACK,        // answered; an IN transfer's data is in the buffer (and reaches the host
                            // after the time the device holds its reply, 0 when it answers at once)
    ZENTRAK_BUS_STALL,      // the endpoint stalled
    ZENTRAK_BUS_GONE,       // the device is off the bus
    ZENTRAK_BUS_NO_ANSWER   // never answered: the transfer stays pending until it is cancelled
};

// 0, or -1 with one line in `error` (a bad ZENTRAK_SIM, an unreadable --flash or --expect file).
int zentrak_bus_start (char* error, size_t errorSize);
// Writes what --flash, --expect and --report ask for; 0, or -1 with one line in `error`.
int zentrak_bus_stop (char* error, size_t errorSize);

// The session ids of the devices on the bus now (a device plugged in again has a new one); at most
// `capacity` are stored, the count is returned.
size_t zentrak_bus_plugged (unsigned long* sessionIds, size_t capacity);

// The 18-byte device descriptor followed by the configuration; its length (0 when the session is over).
size_t zentrak_bus_descriptors (unsigned long sessionId, uint8_t* buffer, size_t capacity);

// 0, or the errno the device was given for that operation (ENODEV once it has left the bus).
int zentrak_bus_open (unsigned long sessionId);
int zentrak_bus_claim (unsigned long sessionId, unsigned interfaceNumber);
int zentrak_bus_release (unsigned long sessionId, unsigned interfaceNumber);
int zentrak_bus_set_alt_setting (unsigned long sessionId, unsigned interfaceNumber, unsigned altSetting);

// One control transfer: `setupAndData` holds the 8-byte setup packet, then the OUT data or room for
// the IN data (wLength bytes). `*length` gets the bytes of the data stage that were moved, `*heldMs`
// how long the device NAKs before its answer arrives (the hold fault, as an F745 ROM erases; else 0).
enum zentrak_bus_outcome zentrak_bus_control (unsigned long sessionId, uint8_t* setupAndData, size_t* length,
                                              uint32_t* heldMs);

#ifdef __cplusplus
}
#endif
