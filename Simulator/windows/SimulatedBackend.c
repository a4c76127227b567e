/*
 * libusb's OS backend for the test build of the Windows program: in place of the one that talks to
 * WinUSB, it shows the simulated Zentraks of SimulatedBus.h. Everything else is libusb's own core
 * (transfers, event handling, timeouts, cancellation, its Windows threads and events), so the program
 * drives the simulated device through the same code paths as a real one. Built only for the tests;
 * the program that ships links libusb with its own Windows backend.
 *
 * Transfers complete the way the WinUSB backend's do: the backend signals the completion and libusb's
 * event handling (the program's own call to handle events) finishes the transfer. A request the
 * device never answers stays pending until libusb cancels it (its timeout, or the program's cancel);
 * a reply the device holds back (an F745 ROM's erase) arrives from a timer of Windows' thread pool,
 * as WinUSB's completions arrive from a thread of their own, unless a cancel comes first.
 */

#include "libusbi.h"

#include "SimulatedBus.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

/* The largest descriptor set a simulated device has: device descriptor and configuration. */
#define DESCRIPTORS_CAPACITY 4096
#define DEVICES_CAPACITY 64
#define DEVICE_DESCRIPTOR_SIZE 18

struct simulated_transfer_priv
{
	int pending;                          /* not answered yet: a cancel or the held reply's timer ends it */
	HANDLE held_reply;                    /* the timer that delivers a held reply, or NULL */
	int answered;                         /* the bytes of a held reply's data stage */
	enum libusb_transfer_status status;   /* what handle_transfer_completion reports */
};

/* Guards every transfer's `pending`: the program's thread (submit, cancel) and the timers race for it. */
static SRWLOCK pending_lock = SRWLOCK_INIT;

static int contexts;   /* the bus lives while any libusb context does */

/* An errno of the device as libusb reports it; ENOSYS is a device without the WinUSB driver, which
 * libusb's Windows backend cannot open (LIBUSB_ERROR_NOT_SUPPORTED). */
static int libusb_error_for(int error, int otherwise)
{
	switch (error) {
	case 0:
		return LIBUSB_SUCCESS;
	case ENOENT:
	case ENODEV:
		return LIBUSB_ERROR_NO_DEVICE;
	case EACCES:
	case EPERM:
		return LIBUSB_ERROR_ACCESS;
	case EBUSY:
		return LIBUSB_ERROR_BUSY;
	case ENOSYS:
		return LIBUSB_ERROR_NOT_SUPPORTED;
	default:
		return otherwise;
	}
}

static int simulated_init(struct libusb_context *ctx)
{
	char error[512];

	if (contexts++ > 0)
		return LIBUSB_SUCCESS;
	if (zentrak_bus_start(error, sizeof(error)) != 0) {
		usbi_err(ctx, "simulated bus: %s", error);
		fprintf(stderr, "simulated bus: %s\n", error);
		contexts = 0;
		return LIBUSB_ERROR_OTHER;
	}
	return LIBUSB_SUCCESS;
}

static void simulated_exit(struct libusb_context *ctx)
{
	char error[512];

	if (--contexts > 0)
		return;
	if (zentrak_bus_stop(error, sizeof(error)) != 0) {
		usbi_err(ctx, "simulated bus: %s", error);
		fprintf(stderr, "simulated bus: %s\n", error);
	}
}

static int simulated_get_device_list(struct libusb_context *ctx, struct discovered_devs **discdevs)
{
	unsigned long ids[DEVICES_CAPACITY];
	uint8_t descriptors[DESCRIPTORS_CAPACITY];
	size_t count = zentrak_bus_plugged(ids, DEVICES_CAPACITY);
	size_t i;

	for (i = 0; i < count; i++) {
		struct libusb_device *dev = usbi_get_device_by_session_id(ctx, ids[i]);
		struct discovered_devs *grown;

		if (dev == NULL) {
			if (zentrak_bus_descriptors(ids[i], descriptors, sizeof(descriptors)) < DEVICE_DESCRIPTOR_SIZE)
				continue;   /* gone since it was listed */
			dev = usbi_alloc_device(ctx, ids[i]);
			if (dev == NULL)
				return LIBUSB_ERROR_NO_MEM;
			dev->bus_number = 1;
			dev->port_number = (uint8_t)ids[i];
			dev->device_address = (uint8_t)ids[i];
			dev->speed = LIBUSB_SPEED_FULL;
			memcpy(&dev->device_descriptor, descriptors, DEVICE_DESCRIPTOR_SIZE);
			usbi_localize_device_descriptor(&dev->device_descriptor);
			if (usbi_sanitize_device(dev) < 0) {
				libusb_unref_device(dev);
				continue;
			}
		}
		grown = discovered_devs_append(*discdevs, dev);
		libusb_unref_device(dev);
		if (grown == NULL)
			return LIBUSB_ERROR_NO_MEM;
		*discdevs = grown;
	}
	return LIBUSB_SUCCESS;
}

static int simulated_get_config_descriptor(struct libusb_device *dev, uint8_t config_index, void *buf, size_t len)
{
	uint8_t descriptors[DESCRIPTORS_CAPACITY];
	size_t size = zentrak_bus_descriptors(dev->session_data, descriptors, sizeof(descriptors));

	if (config_index != 0)
		return LIBUSB_ERROR_NOT_FOUND;
	if (size <= DEVICE_DESCRIPTOR_SIZE)
		return LIBUSB_ERROR_NO_DEVICE;
	size -= DEVICE_DESCRIPTOR_SIZE;
	if (size > len)
		size = len;
	memcpy(buf, descriptors + DEVICE_DESCRIPTOR_SIZE, size);
	return (int)size;
}

static int simulated_get_active_config_descriptor(struct libusb_device *dev, void *buf, size_t len)
{
	return simulated_get_config_descriptor(dev, 0, buf, len);
}

static int simulated_open(struct libusb_device_handle *handle)
{
	return libusb_error_for(zentrak_bus_open(handle->dev->session_data), LIBUSB_ERROR_IO);
}

static void simulated_close(struct libusb_device_handle *handle)
{
	UNUSED(handle);
}

static int simulated_set_configuration(struct libusb_device_handle *handle, int config)
{
	UNUSED(handle);
	UNUSED(config);
	return LIBUSB_ERROR_NOT_SUPPORTED;
}

static int simulated_claim_interface(struct libusb_device_handle *handle, uint8_t iface)
{
	return libusb_error_for(zentrak_bus_claim(handle->dev->session_data, iface), LIBUSB_ERROR_OTHER);
}

static int simulated_release_interface(struct libusb_device_handle *handle, uint8_t iface)
{
	return libusb_error_for(zentrak_bus_release(handle->dev->session_data, iface), LIBUSB_ERROR_OTHER);
}

static int simulated_set_interface_altsetting(struct libusb_device_handle *handle, uint8_t iface, uint8_t altsetting)
{
	const int error = zentrak_bus_set_alt_setting(handle->dev->session_data, iface, altsetting);

	return libusb_error_for(error, error == EINVAL ? LIBUSB_ERROR_NOT_FOUND : LIBUSB_ERROR_OTHER);
}

static int simulated_clear_halt(struct libusb_device_handle *handle, unsigned char endpoint)
{
	UNUSED(handle);
	UNUSED(endpoint);
	return LIBUSB_ERROR_NOT_SUPPORTED;
}

static void complete_transfer(struct usbi_transfer *itransfer, enum libusb_transfer_status status, int transferred)
{
	struct simulated_transfer_priv *priv = usbi_get_transfer_priv(itransfer);

	priv->status = status;
	itransfer->transferred = transferred;
	usbi_signal_transfer_completion(itransfer);
}

/* Ends the wait of a pending transfer: 1 for the one caller (a cancel or the held reply's timer) that
 * then completes it, 0 when the other came first. */
static int take_pending(struct simulated_transfer_priv *priv)
{
	int taken;

	AcquireSRWLockExclusive(&pending_lock);
	taken = priv->pending;
	priv->pending = 0;
	ReleaseSRWLockExclusive(&pending_lock);
	return taken;
}

static VOID CALLBACK deliver_held_reply(PVOID context, BOOLEAN timer_fired)
{
	struct usbi_transfer *itransfer = context;
	struct simulated_transfer_priv *priv = usbi_get_transfer_priv(itransfer);

	UNUSED(timer_fired);
	if (take_pending(priv))
		complete_transfer(itransfer, LIBUSB_TRANSFER_COMPLETED, priv->answered);
}

/* Pending until cancelled, or until the held reply's timer delivers it after held_ms. */
static int leave_pending(struct usbi_transfer *itransfer, int answered, uint32_t held_ms)
{
	struct simulated_transfer_priv *priv = usbi_get_transfer_priv(itransfer);
	int result = LIBUSB_SUCCESS;

	/* Under the lock, so that the timer cannot deliver before the transfer knows its timer. */
	AcquireSRWLockExclusive(&pending_lock);
	priv->pending = 1;
	priv->answered = answered;
	if (held_ms > 0 && !CreateTimerQueueTimer(&priv->held_reply, NULL, deliver_held_reply, itransfer, held_ms, 0,
	                                          WT_EXECUTEONLYONCE)) {
		usbi_err(ITRANSFER_CTX(itransfer), "cannot hold the reply: Windows error %lu", (unsigned long)GetLastError());
		priv->pending = 0;
		priv->held_reply = NULL;
		result = LIBUSB_ERROR_OTHER;
	}
	ReleaseSRWLockExclusive(&pending_lock);
	return result;
}

static int simulated_submit_transfer(struct usbi_transfer *itransfer)
{
	struct libusb_transfer *transfer = USBI_TRANSFER_TO_LIBUSB_TRANSFER(itransfer);
	struct simulated_transfer_priv *priv = usbi_get_transfer_priv(itransfer);
	size_t length = 0;
	uint32_t held_ms = 0;

	if (transfer->type != LIBUSB_TRANSFER_TYPE_CONTROL)
		return LIBUSB_ERROR_NOT_SUPPORTED;   /* the Zentrak's bootloader has endpoint 0 only */

	priv->pending = 0;
	priv->held_reply = NULL;
	switch (zentrak_bus_control(transfer->dev_handle->dev->session_data, transfer->buffer, &length, &held_ms)) {
	case ZENTRAK_BUS_ACK:
		if (held_ms > 0)
			return leave_pending(itransfer, (int)length, held_ms);
		complete_transfer(itransfer, LIBUSB_TRANSFER_COMPLETED, (int)length);
		break;
	case ZENTRAK_BUS_STALL:
		complete_transfer(itransfer, LIBUSB_TRANSFER_STALL, 0);
		break;
	case ZENTRAK_BUS_GONE:
		complete_transfer(itransfer, LIBUSB_TRANSFER_NO_DEVICE, 0);
		break;
	case ZENTRAK_BUS_NO_ANSWER:
		return leave_pending(itransfer, 0, 0);
	}
	return LIBUSB_SUCCESS;
}

static int simulated_cancel_transfer(struct usbi_transfer *itransfer)
{
	if (!take_pending(usbi_get_transfer_priv(itransfer)))
		return LIBUSB_ERROR_NOT_FOUND;   /* already complete */
	/* A held reply cut short never reached the host: nothing of it arrives. */
	complete_transfer(itransfer, LIBUSB_TRANSFER_CANCELLED, 0);
	return LIBUSB_SUCCESS;
}

static int simulated_handle_transfer_completion(struct usbi_transfer *itransfer)
{
	struct simulated_transfer_priv *priv = usbi_get_transfer_priv(itransfer);

	/* Its timer may still be returning from the delivery: waited for, so that the transfer, which the
	 * program may free once it completes, outlives it. */
	if (priv->held_reply != NULL) {
		DeleteTimerQueueTimer(NULL, priv->held_reply, INVALID_HANDLE_VALUE);
		priv->held_reply = NULL;
	}
	if (priv->status == LIBUSB_TRANSFER_CANCELLED)
		return usbi_handle_transfer_cancellation(itransfer);
	return usbi_handle_transfer_completion(itransfer, priv->status);
}

/* What libusb's Windows backend also gives its core: the monotonic clock, from the performance counter
 * as there, and the text of a Windows error for its log lines. */
void usbi_get_monotonic_time(struct timespec *tp)
{
	LARGE_INTEGER frequency, counter;

	QueryPerformanceFrequency(&frequency);
	QueryPerformanceCounter(&counter);
	tp->tv_sec = (long)(counter.QuadPart / frequency.QuadPart);
	tp->tv_nsec = (long)((counter.QuadPart % frequency.QuadPart) * 1000000000 / frequency.QuadPart);
}

const char *windows_error_str(DWORD error_code)
{
	static char text[64];

	snprintf(text, sizeof(text), "[%lu] Windows error", (unsigned long)(error_code != 0 ? error_code : GetLastError()));
	return text;
}

const struct usbi_os_backend usbi_backend = {
	.name = "Simulated Zentrak bus",
	.caps = 0,
	.init = simulated_init,
	.exit = simulated_exit,
	.get_device_list = simulated_get_device_list,
	.open = simulated_open,
	.close = simulated_close,
	.get_active_config_descriptor = simulated_get_active_config_descriptor,
	.get_config_descriptor = simulated_get_config_descriptor,
	.set_configuration = simulated_set_configuration,
	.claim_interface = simulated_claim_interface,
	.release_interface = simulated_release_interface,
	.set_interface_altsetting = simulated_set_interface_altsetting,
	.clear_halt = simulated_clear_halt,
	.submit_transfer = simulated_submit_transfer,
	.cancel_transfer = simulated_cancel_transfer,
	.handle_transfer_completion = simulated_handle_transfer_completion,
	.transfer_priv_size = sizeof(struct simulated_transfer_priv),
};
