/*
 * Carries out a control transfer on the calling thread through libusb's asynchronous calls, so
 * that a stop request can break off the wait for the device. After the submit, events are handled
 * in short slices until the callback sets the completion flag, with a look at the stop request
 * before each slice. The result is the number of data bytes moved or a negative libusb error.
 */
#include "ControlPipe.h"

#include <cstring>
#include <memory>
#include <vector>

namespace
{
    // How often a pending transfer looks at the stop request.
    constexpr long stopCheckMicroseconds = 20000;

    void LIBUSB_CALL markCompleted (libusb_transfer* transfer)
    {
        *static_cast<int*> (transfer->user_data) = 1;
    }

    int resultOf (const libusb_transfer& transfer, bool stopped)
    {
        switch (transfer.status)
        {
            case LIBUSB_TRANSFER_COMPLETED: return transfer.actual_length;
            case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
            case LIBUSB_TRANSFER_STALL:     return LIBUSB_ERROR_PIPE;
            case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
            case LIBUSB_TRANSFER_OVERFLOW:  return LIBUSB_ERROR_OVERFLOW;
            // A cancel has two causes here: the stop request, or failed event handling, which
            // counts as an I/O error.
            case LIBUSB_TRANSFER_CANCELLED: return stopped ? LIBUSB_ERROR_INTERRUPTED : LIBUSB_ERROR_IO;
            case LIBUSB_TRANSFER_ERROR:
            default:                        return LIBUSB_ERROR_IO;
        }
    }

    struct TransferDeleter
    {
        void operator() (libusb_transfer* transfer) const { libusb_free_transfer (transfer); }
    };
} // namespace

LibusbControlPipe::LibusbControlPipe (libusb_context* usbContext, libusb_device_handle* deviceHandle,
                                      std::function<bool()> stopCheck)
    : context (usbContext), handle (deviceHandle), stopRequested (std::move (stopCheck))
{
}

int LibusbControlPipe::transfer (const ControlSetup& setup, unsigned char* data, unsigned short length,
                                 unsigned int timeoutMs)
{
    if (stopRequested())
        return LIBUSB_ERROR_INTERRUPTED;

    std::unique_ptr<libusb_transfer, TransferDeleter> transfer (libusb_alloc_transfer (0));

    if (transfer == nullptr)
        return LIBUSB_ERROR_NO_MEM;

    const bool toHost = (setup.requestType & LIBUSB_ENDPOINT_IN) != 0;
    // libusb takes setup packet and data as one block: a length of 64 needs 8 + 64 = 72 bytes.
    std::vector<unsigned char> buffer (LIBUSB_CONTROL_SETUP_SIZE + length);
    libusb_fill_control_setup (buffer.data(), setup.requestType, setup.request, setup.value, setup.index, length);

    if (! toHost && length > 0)
        std::memcpy (buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, length);

    // The callback writes to this local and libusb uses the buffer until then, so after a
    // successful submit the function must not return before the flag is set.
    int completed = 0;
    libusb_fill_control_transfer (transfer.get(), handle, buffer.data(), markCompleted, &completed, timeoutMs);

    const int submitted = libusb_submit_transfer (transfer.get());

    // No callback follows a failed submit, so waiting for one would not end.
    if (submitted < 0)
        return submitted;

    bool stopped = false, cancelled = false;

    while (completed == 0)
    {
        if (! cancelled && stopRequested())
        {
            stopped = cancelled = true;
            // This only asks for the end; the loop goes on until the callback. A transfer that
            // completes first still returns its byte count, despite the stop.
            libusb_cancel_transfer (transfer.get());
        }

        // Limits one wait to 20 ms, so a stop request is noticed soon even when the device stays
        // silent.
        timeval slice { 0, stopCheckMicroseconds };
        const int handled = libusb_handle_events_timeout_completed (context, &slice, &completed);

        // Event handling that fails cannot wait for the device: cancel, then collect the
        // transfer, which the cancellation completes.
        if (handled < 0 && handled != LIBUSB_ERROR_INTERRUPTED && ! cancelled)
        {
            cancelled = true;
            libusb_cancel_transfer (transfer.get());
        }
    }

    const int result = resultOf (*transfer, stopped);

    if (toHost && result > 0)
        std::memcpy (data, libusb_control_transfer_get_data (transfer.get()), (size_t) result);

    return result;
}
