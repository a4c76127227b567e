#pragma once

#include <libusb.h>

#include <functional>

//==============================================================================
/** The fields of a control transfer's setup packet other than wLength. */
struct ControlSetup
{
    unsigned char requestType;
    unsigned char request;
    unsigned short value;
    unsigned short index;
};

/** Carries control transfers to a device, one at a time.

    Results are byte counts or negative libusb error codes. The updater's requests go through
    the device's pipe; tests and fuzzers put their own pipe in its place.
*/
class ControlPipe
{
public:
    virtual ~ControlPipe() = default;

    virtual int transfer (const ControlSetup& setup, unsigned char* data, unsigned short length,
                          unsigned int timeoutMs) = 0;
};

//==============================================================================
/** Control transfers on an open libusb handle that end at once when a stop is requested.

    Each transfer goes through libusb's asynchronous interface so that it can be cancelled:
    while it is pending the pipe handles libusb's events in short slices and asks the stop
    request between them; once a stop is requested, the transfer is cancelled and the call
    returns LIBUSB_ERROR_INTERRUPTED, and every later call returns that without a transfer.
    So a device that holds a request cannot keep the caller's thread from ending.
*/
class LibusbControlPipe final : public ControlPipe
{
public:
    LibusbControlPipe (libusb_context* context, libusb_device_handle* handle, std::function<bool()> stopRequested);

    int transfer (const ControlSetup& setup, unsigned char* data, unsigned short length,
                  unsigned int timeoutMs) override;

private:
    libusb_context* const context;
    libusb_device_handle* const handle;
    const std::function<bool()> stopRequested;
};
