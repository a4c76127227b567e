/*
 * Finds one STM32 that runs its USB bootloader and writes a firmware image into its memory with
 * DfuSe requests. detectDeviceChange() picks the device; then the prepare, erase, update and
 * post-update methods each do one small piece of work per call and return the stage to run next,
 * so the caller has to keep calling. Preparing claims the interface, which creates the pipe that
 * controlTransfer() sends through, and fills memDescs, from which currentPage() works out
 * addresses. currentOffset carries the position within the image from call to call. getStatus()
 * caches the last reply in bStatus, bState and bwPollTimeout, and the polling loops decide by
 * those.
 */
#include "STM32USBUpdater.h"

#include "DebugLog.h"
#include "DfuseLayout.h"
#include "ThreadPause.h"

namespace
{
    void logLine (const juce::String& line)
    {
        DebugLog::write (line);
    }

    juce::String usbErrorText (int code)
    {
        return libusb_strerror (code);
    }

    // The cast keeps the bit pattern, so an address from 0x80000000 up still prints as its
    // unsigned hex digits. There are no leading zeros: 0x08000000 prints as 8000000.
    juce::String hex (juce::uint32 value)
    {
        return juce::String::toHexString ((int) value);
    }

    // ST's bootloader reports these IDs on STM32 chips in general, so a match shows a chip in DFU
    // mode, not that the board is a Zentrak.
    constexpr juce::uint16 zentrakVendorId = 0x0483;
    constexpr juce::uint16 zentrakDfuProductId = 0xDF11;
    constexpr juce::uint8 dfuInterfaceClass = 0xFE;
    constexpr juce::uint8 dfuInterfaceSubClass = 0x01;
    constexpr unsigned short dataBlockNumber = 2; // DfuSe writes block 2 at the address pointer itself
    constexpr int postUpdatePollIntervalMs = 100;
    // Counted from 0, nine steps reach about 0.9 and the tenth about 1.0. The limit of 0.95 lies
    // between them, so rounding in the repeated sum cannot add or drop a step.
    constexpr double postUpdateStep = 0.1;
    constexpr double postUpdateDone = 0.95;

    const char* const multipleDevicesText = "Multiple Zentraks detected. \nOnly one can be updated. "
                                            "Please remove all but one\nZentrak and re-run the updater.";
    const char* const cannotOpenText = "Cannot communicate with the Zentrak."
                                       "Please check you have the correct driver installed.";
} // namespace

//==============================================================================
DFUSE::Cmd::Cmd (Instruction instruction, unsigned int address)
{
    // Command length by code range: 0x00-0x3F and 0x40-0x7F carry an address, 0x80-0xBF do not.
    static const unsigned char len[] = { 5, 5, 1 };

    // The top two bits of the code select the length: 0x21 gives index 0 and 0x41 gives index 1,
    // both 5 bytes. A code from 0xC0 up would index past the table, hence the assertion.
    const auto code = (unsigned int) instruction & 0xFF;
    jassert ((code >> 6) < 3);

    // Erasing at 0x08004000 gives the bytes 41 00 40 00 08. The address bytes are filled in for a
    // one-byte command too; cmdLen keeps them from being sent.
    cmdBuf[0] = (unsigned char) code;
    cmdBuf[1] = (unsigned char) (address & 0xFF);
    cmdBuf[2] = (unsigned char) ((address >> 8) & 0xFF);
    cmdBuf[3] = (unsigned char) ((address >> 16) & 0xFF);
    cmdBuf[4] = (unsigned char) ((address >> 24) & 0xFF);
    cmdLen = len[code >> 6];
}

//==============================================================================
STM32USBUpdater::STM32USBUpdater()
{
    openUsbContext();
}

STM32USBUpdater::STM32USBUpdater (const unsigned char* imageData, juce::uint64 imageSize)
    : Updater (imageData, imageSize)
{
    openUsbContext();
}

void STM32USBUpdater::openUsbContext()
{
    DebugLog::takeLibusbLines();

    if (libusb_init (&usbContext) < 0)
    {
        // With a null context detectDeviceChange() returns 0 at once and the destructor skips
        // libusb_exit(). Passing null on would make libusb use its default context, which this
        // object does not own.
        usbContext = nullptr;
        logError ("ERROR: libusb_init() failed");
        return;
    }

    // The option is set on this object's own context, so it has to follow a successful
    // libusb_init().
    libusb_set_option (usbContext, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_INFO);
}

// Teardown runs in reverse order of acquisition: the pipe works on the handle, the handle needs
// the context, and libusb_exit() expects handles closed and device references dropped.
STM32USBUpdater::~STM32USBUpdater()
{
    pipe.reset();

    if (deviceHandle != nullptr)
    {
        libusb_release_interface (deviceHandle, interfaceNumber);
        libusb_close (deviceHandle);
    }

    if (dfuDevice != nullptr)
        libusb_unref_device (dfuDevice);

    if (usbContext != nullptr)
        libusb_exit (usbContext);
}

//==============================================================================
int STM32USBUpdater::controlTransfer (DFU::ClassRequest classRequest, unsigned char* data,
                                      unsigned short length, unsigned short value)
{
    // bmRequestType of each request, indexed by its bRequest: class requests to the interface,
    // 0x21 host to device, 0xA1 device to host.
    static const unsigned char request[] = { 0x21, 0x21, 0xA1, 0xA1, 0x21, 0xA1, 0x21 };

    // There is no pipe until claimDFUInterface() has succeeded or useControlPipe() has set one, so
    // a request sent earlier fails here without touching a null handle.
    if (pipe == nullptr)
        return LIBUSB_ERROR_NO_DEVICE;

    // classRequest serves both as the table index and as bRequest, so the table must stay in the
    // order of the DFU request codes. GETSTATUS, for instance, is 3 and picks 0xA1, a read. The
    // interface number goes into wIndex, as class requests to an interface require.
    const ControlSetup setup { request[classRequest], (juce::uint8) classRequest, value,
                               (juce::uint16) (juce::int16) interfaceNumber };
    return pipe->transfer (setup, data, length, (unsigned int) transferTimeout);
}

int STM32USBUpdater::detach (unsigned short timeout)
{
    return controlTransfer (DFU::DETACH, nullptr, 0, timeout);
}

int STM32USBUpdater::download (unsigned char* data, unsigned short length, unsigned short blockNum)
{
    return controlTransfer (DFU::DNLOAD, data, length, blockNum);
}

int STM32USBUpdater::upload (unsigned char* data, unsigned short length, unsigned short blockNum)
{
    return controlTransfer (DFU::UPLOAD, data, length, blockNum);
}

// The cached reply changes as a whole: six bytes replace it, and any other outcome resets it and
// returns the transfer's result. Negative results are therefore transfer errors, while a status
// the device reports itself comes back as zero or more.
int STM32USBUpdater::getStatus()
{
    unsigned char reply[6] = {};
    const int result = controlTransfer (DFU::GETSTATUS, reply, sizeof (reply), 0);

    if (result != (int) sizeof (reply))
    {
        logError ("ERROR: can't get interface status: " + juce::String (result));
        resetStatusCache();
        return result;
    }

    bStatus = reply[0];
    // The timeout is a 24-bit count of milliseconds, low byte first: 2C 01 00 is 300 ms.
    bwPollTimeout = reply[1] | (reply[2] << 8) | (reply[3] << 16);
    bState = reply[4];
    return bStatus;
}

int STM32USBUpdater::clearStatus()
{
    return controlTransfer (DFU::CLRSTATUS, nullptr, 0, 0);
}

// Asks for the state alone and leaves the cached bState and bwPollTimeout as they were, so the
// polling loops, which read the cache, need getStatus() instead.
int STM32USBUpdater::getState()
{
    unsigned char state = 0;
    const int result = controlTransfer (DFU::GETSTATE, &state, 1, 0);

    if (result != 1)
    {
        logError ("ERROR: can't get interface state: " + juce::String (result));
        return result;
    }

    return state;
}

int STM32USBUpdater::abort()
{
    return controlTransfer (DFU::ABORT, nullptr, 0, 0);
}

// On a thread that JUCE did not start, such as the message thread, there is no current
// juce::Thread and the answer is false, so work done there is not cut short by this check.
bool STM32USBUpdater::stopRequested()
{
    auto* thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->threadShouldExit();
}

// Returns false once a stop is requested, also when the pause is zero, so a polling loop ends even
// if the device asks for no wait.
bool STM32USBUpdater::pauseForDevice (int milliseconds)
{
    if (deviceWaitsSkipped)
        milliseconds = 0;

    // On the update thread the pause ends at once when the thread is asked to stop, so that
    // closing the window never waits out a device's poll timeout.
    if (milliseconds > 0 && ! stopRequested())
        ThreadPause::pauseCurrentThread (milliseconds);

    return ! stopRequested();
}

// Returns the number of characters without the terminator, or a negative LIBUSB_ERROR code, in
// which case text is left untouched. It takes two requests: one for the language list, one for the
// string in the first language of that list.
int STM32USBUpdater::readStringDescriptor (juce::uint8 index, unsigned char* text, int size)
{
    // Index 0 names the list of languages, not a string.
    if (index == 0 || size < 1)
        return LIBUSB_ERROR_INVALID_PARAM;

    if (pipe == nullptr)
        return LIBUSB_ERROR_NO_DEVICE;

    // The string in the first language the device lists, as ASCII with '?' for other characters.
    unsigned char reply[255] = {};
    // The descriptor type goes in the high byte of wValue and the index in the low byte: string 4
    // is requested as 0x0304, and the language list, index 0, as 0x0300.
    const auto stringDescriptor = (unsigned short) (LIBUSB_DT_STRING << 8);
    int r = pipe->transfer ({ LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR, stringDescriptor, 0 },
                            reply, sizeof (reply), (unsigned int) transferTimeout);
    if (r < 0)
        return r;

    // Two header bytes and one 16-bit language ID are the least a usable language list can hold.
    if (r < 4)
        return LIBUSB_ERROR_IO;

    // The ID is sent low byte first: 09 04 is 0x0409, US English.
    const auto language = (unsigned short) (reply[2] | (reply[3] << 8));
    r = pipe->transfer ({ LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR, (unsigned short) (stringDescriptor | index), language },
                        reply, sizeof (reply), (unsigned int) transferTimeout);
    if (r < 0)
        return r;

    if (r < 2 || reply[1] != LIBUSB_DT_STRING)
        return LIBUSB_ERROR_IO;

    // Some ROMs claim more bytes in the length than they send (an F42x says 166 and sends 112):
    // what arrived is the string, as far as it holds whole UTF-16 units.
    const int end = juce::jmin ((int) reply[0], r);
    int length = 0;

    // Characters start after the two header bytes. With 112 bytes received, i runs from 2 to 110
    // and yields 55 characters; a lone byte at the end is dropped. The limit of size - 1 keeps
    // room for the terminator.
    for (int i = 2; i + 1 < end && length < size - 1; i += 2)
        text[length++] = (reply[i] & 0x80) != 0 || reply[i + 1] != 0 ? '?' : reply[i];

    text[length] = 0;
    return length;
}

//==============================================================================
int STM32USBUpdater::detectDeviceChange()
{
    // Returns 1 when the device held has changed (found, lost or replaced), 0 when nothing
    // changed, and a negative value when several match.
    if (usbContext == nullptr)
        return 0;

    libusb_device* found = nullptr;
    libusb_device** list = nullptr;
    int result = 0;

    const auto count = libusb_get_device_list (usbContext, &list);

    for (ssize_t i = 0; i < count; ++i)
    {
        libusb_device_descriptor descriptor;
        const int r = libusb_get_device_descriptor (list[i], &descriptor);

        if (r < 0)
        {
            logError ("ERROR: Failed to get device descriptor: " + usbErrorText (r));
            continue;
        }

        if (descriptor.idVendor != zentrakVendorId || descriptor.idProduct != zentrakDfuProductId)
            continue;

        if (found == nullptr)
        {
            found = list[i];
        }
        else
        {
            // The scan goes on, but result is now negative, so the block below is skipped and the
            // device held before stays as it was.
            result = fail (-1, "ERROR: Multiple Zentraks detected. Only one is supported", multipleDevicesText);
        }
    }

    // Comparing pointers is enough because libusb returns the same object for a device that stays
    // connected, and the reference held on dfuDevice keeps its address from being reused. A device
    // swapped between two calls is logged as lost and then found in one call.
    if (result == 0 && found != dfuDevice)
    {
        result = 1;

        if (dfuDevice != nullptr)
        {
            logLine ("INFO : lost connection to Zentrak");
            libusb_unref_device (dfuDevice);
            dfuDevice = nullptr;
        }

        if (found != nullptr)
        {
            logLine ("INFO : found Zentrak in DFU mode");
            // Freeing the list below drops the list's own references, so the device must get one
            // of its own to outlive this call.
            dfuDevice = libusb_ref_device (found);

            // result stays 1 here although no device is held, and the next call examines the same
            // device again because dfuDevice is null.
            if (findDFUInterface (dfuDevice) < 0)
            {
                logError ("ERROR: Found Zentrak in DFU mode, but no DFU interface");
                libusb_unref_device (dfuDevice);
                dfuDevice = nullptr;
            }
        }
    }

    libusb_free_device_list (list, 1);
    return result;
}

bool STM32USBUpdater::isDeviceDetected()
{
    return dfuDevice != nullptr;
}

// Goes through the configurations and stops at the first match, looking at the first alternate
// setting of each interface. The match fills interfaceNumber and altSetting for
// claimDFUInterface() and interfaceStringIndex for populateMemDescs(). A configuration that cannot
// be read is logged and skipped.
int STM32USBUpdater::findDFUInterface (libusb_device* device)
{
    int result = -1;

    libusb_device_descriptor descriptor;
    const int r = libusb_get_device_descriptor (device, &descriptor);

    if (r < 0)
    {
        logError ("ERROR: Failed to get device descriptor: " + usbErrorText (r));
        return -1;
    }

    for (juce::uint8 i = 0; i < descriptor.bNumConfigurations && result < 0; ++i)
    {
        libusb_config_descriptor* config = nullptr;
        const int c = libusb_get_config_descriptor (device, i, &config);

        if (c < 0)
        {
            logError ("ERROR: Failed to get Zentrak config descriptor: " + usbErrorText (c));
        }
        else if (config == nullptr)
        {
            logError ("ERROR: Found NULL config descriptor");
        }
        else
        {
            for (juce::uint8 j = 0; j < config->bNumInterfaces && result < 0; ++j)
            {
                const auto& interface = config->interface[j];

                // Without an alternate setting, altsetting[0] below would read past an empty
                // array.
                if (interface.num_altsetting < 1)
                    continue;

                const auto& firstSetting = interface.altsetting[0];

                if (firstSetting.bInterfaceClass == dfuInterfaceClass
                    && firstSetting.bInterfaceSubClass == dfuInterfaceSubClass)
                {
                    logLine ("INFO : found Zentrak DFU interface - if:"
                             + juce::String (firstSetting.bInterfaceNumber) + " alt:" + juce::String (0));
                    interfaceNumber = (juce::int8) firstSetting.bInterfaceNumber;
                    interfaceStringIndex = firstSetting.iInterface;
                    altSetting = 0;
                    result = 0;
                }
            }
        }

        // The descriptors go away here, which is why the match copies plain numbers out of them.
        // After a failed read config is still null, which libusb accepts.
        libusb_free_config_descriptor (config);
    }

    return result;
}

//==============================================================================
int STM32USBUpdater::prepareDevice (Progress& progress)
{
    // One step runs per call, and prepareStep remembers which comes next. Step 1 can take several
    // calls: a device in dfuERROR has its status cleared in one call, is found in dfuIDLE in the
    // next, and only then does step 2 follow.
    switch (prepareStep)
    {
        case 0:
            if (claimDFUInterface() != 0)
                return stageFailed;

            prepareStep = 1;
            progress = 0.33;
            return stagePrepare;

        case 1:
        {
            const int r = setDFUInterfaceToIdle();

            if (r == 1)
            {
                prepareStep = 2;
                progress = 0.67;
                return stagePrepare;
            }

            return r == 0 ? stagePrepare : stageFailed;
        }

        case 2:
            if (populateMemDescs() != 0)
                return stageFailed;

            // Erasing counts on from this offset, so it must start at the beginning of the image.
            currentOffset = 0;
            progress = 1.0;
            return stageErase;

        default:
            exitInfoString = "Guru meditation 0x240.";
            return stageFailed;
    }
}

// Each failing step undoes the ones before it and sets deviceHandle to null, so the destructor
// does not release or close it a second time.
int STM32USBUpdater::claimDFUInterface()
{
    logLine ("INFO : claiming & configuring DFU interface ...");

    const int opened = dfuDevice != nullptr ? libusb_open (dfuDevice, &deviceHandle)
                                            : LIBUSB_ERROR_NO_DEVICE;
    if (opened < 0)
    {
        deviceHandle = nullptr;
        return fail (opened, "ERROR: failed to open Zentrak in DFU mode: " + usbErrorText (opened), cannotOpenText);
    }

    const int claimed = libusb_claim_interface (deviceHandle, interfaceNumber);

    if (claimed < 0)
    {
        libusb_close (deviceHandle);
        deviceHandle = nullptr;
        return fail (claimed, "ERROR: failed to claim the DFU interface: " + usbErrorText (claimed),
                     "Guru meditation 0x212.");
    }

    const int selected = libusb_set_interface_alt_setting (deviceHandle, interfaceNumber, altSetting);

    if (selected < 0)
    {
        libusb_release_interface (deviceHandle, interfaceNumber);
        libusb_close (deviceHandle);
        deviceHandle = nullptr;
        return fail (selected, "ERROR: can't set interface settings" + usbErrorText (selected),
                     "Guru meditation 0x213.");
    }

    // Created last, once the handle is open, claimed and configured. It replaces any pipe set
    // earlier through useControlPipe().
    pipe = std::make_unique<LibusbControlPipe> (usbContext, deviceHandle, [] { return stopRequested(); });
    logLine ("INFO : Zentrak DFU interface claimed & configured, setting to IDLE state");
    return 0;
}

// Passes result through unchanged, so a caller can log, set the exit text and return in one
// statement, whether it returns an error code or stageFailed. The exit text is set even when a
// requested stop keeps the line out of the log.
int STM32USBUpdater::fail (int result, const juce::String& errorLine, const char* exitText)
{
    logError (errorLine);
    exitInfoString = exitText;
    return result;
}

void STM32USBUpdater::logError (const juce::String& errorLine)
{
    // The update thread is stopped only when the window closes. A request that this cuts short
    // is no fault of the device: no error is logged, and the view says why the update ended.
    if (! stopRequested())
        logLine (errorLine);
}

int STM32USBUpdater::setDFUInterfaceToIdle()
{
    logLine ("INFO : setting DFU interface to IDLE");

    if (getStatus() < 0)
        return fail (-1, "ERROR: getStatus() failed", "Guru meditation 0x220.");

    int result = -1;

    switch ((unsigned int) bState)
    {
        case DFU::appIDLE:
        case DFU::appDETACH:
            result = fail (-1, "ERROR: USB device in APP mode, not DFU mode", "Guru meditation 0x221.");
            break;

        case DFU::dfuIDLE:
            logLine ("INFO : DFU interface is IDLE, proceeding ...");
            result = 1;
            break;

        case DFU::dfuDNLOAD_IDLE:
        case DFU::dfuUPLOAD_IDLE:
            logLine ("INFO : DFU aborting previous transfer ...");
            // Abort and clear-status carry no data, so success is a count of 0, which is also this
            // method's answer for a step taken. The caller then reads the state again and does not
            // assume dfuIDLE.
            result = abort();

            if (result < 0)
                fail (result, "ERROR: DFU abort failed: " + usbErrorText (result), "Guru meditation 0x222.");
            break;

        case DFU::dfuERROR:
            logLine ("INFO : DFU error - clearing status ...");
            result = clearStatus();

            if (result < 0)
                fail (result, "ERROR: DFU clear status failed: " + usbErrorText (result), "Guru meditation 0x223.");
            break;

        default:
            result = fail (-1, "ERROR: unknown or unexpected DFU state: " + juce::String (bState),
                           "Guru meditation 0x224.");
            break;
    }

    // The wait is the one the status reply above asked for, kept before the next request goes out.
    pauseForDevice (bwPollTimeout);
    return result;
}

//==============================================================================
int STM32USBUpdater::populateMemDescs()
{
    logLine ("INFO : getting memory descriptors");
    int result = -1;

    unsigned char text[128] = {};
    const int read = readStringDescriptor (interfaceStringIndex, text, sizeof (text));

    if (read < 0)
    {
        fail (-1, "ERROR: failed to read interface string descriptor: " + usbErrorText (read), "Guru meditation 0x231.");
    }
    else
    {
        result = parseSTMStringDescriptor (reinterpret_cast<const char*> (text));

        // currentPage() takes the first descriptor as its base address, so an empty list must fail
        // the prepare stage here.
        if (result == 0 && memDescs.empty())
            result = -1;

        if (result != 0)
            fail (result, "ERROR: failed to parse interface string descriptor", "Guru meditation 0x232.");
        else
            logLine ("INFO : parsed STM string descriptor successfully");
    }

    for (const auto& desc : memDescs)
        desc.dbgDump();

    return result;
}

int STM32USBUpdater::parseSTMStringDescriptor (const char* text)
{
    logLine ("INFO : parsing memory descriptors");

    const auto layout = DfuseLayout::parse (text, memDescs);

    if (layout == DfuseLayout::Outcome::noPrefix)
    {
        logError ("ERROR: invalid ST Micro string descriptor");
        return -1;
    }

    // Logged before the outcome is judged, so that the log shows the text of a malformed layout
    // too.
    logLine ("INFO : found STM memory descriptor - parsing [" + juce::String (text) + "] ...");
    return layout == DfuseLayout::Outcome::segmentsRead ? 0 : -1;
}

int STM32USBUpdater::getMemDescIdx (unsigned int address)
{
    return DfuseLayout::findSegment (memDescs, address);
}

//==============================================================================
int STM32USBUpdater::dfuseExecuteCmd (DFUSE::Cmd* cmd)
{
    // Block number 0 marks the data as a DfuSe command; memory contents go out under block 2.
    int r = download (cmd->data(), cmd->len(), 0);

    if (r < 0)
    {
        logError ("ERROR: command failed to download: " + usbErrorText (r));
        return r;
    }

    // The device begins to carry out the command at this first status request and answers
    // dfuDNBUSY, with the time it wants in bwPollTimeout.
    r = getStatus();

    if (r < 0 || bState != DFU::dfuDNBUSY)
    {
        logError ("ERROR: getStatus() failure or invalid state: " + usbErrorText (r));
        return r;
    }

    return pollStatusWhile (r, [] (int state) { return state == DFU::dfuDNBUSY; });
}

// The caller passes the result of a status request it has just made, so bState is current at the
// first check. The interruption code is negative like other libusb errors, so callers stop on it
// with the same r < 0 test.
int STM32USBUpdater::pollStatusWhile (int result, bool (*busy) (int state))
{
    while (result >= 0 && busy (bState))
    {
        if (! pauseForDevice (bwPollTimeout))
            return LIBUSB_ERROR_INTERRUPTED;

        result = getStatus();
    }

    return result;
}

// Offsets count from the base of the first segment. If that is 0x08000000, offset 0x10000 gives
// address 0x08010000, and the page size comes from the segment found for that address, since
// segments may differ in page size. An index of -1 means there are no segments, so
// populateMemDescs() must have succeeded first.
STM32USBUpdater::Page STM32USBUpdater::currentPage()
{
    const auto address = (juce::uint32) (getMemoryDescriptor (0).getBaseAdrs() + currentOffset);
    const int index = getMemDescIdx (address);
    jassert (index >= 0);
    return { address, getMemoryDescriptor ((unsigned int) index).getPageSize() };
}

//==============================================================================
int STM32USBUpdater::eraseDevice (Progress& progress)
{
    int result = stageErase;
    const auto [address, pageSize] = currentPage();

    logLine ("INFO : erasing 0x" + hex (address) + " - 0x" + hex (address + pageSize - 1));

    // address was taken above, so moving the offset on now does not change which page is erased.
    currentOffset += pageSize;
    // The last page often reaches past the image. With 16384-byte pages and a 40000-byte image the
    // offset ends at 49152 after three pages, and the limit holds progress at 1.0.
    progress = juce::jmin ((double) currentOffset / (double) firmwareSize, 1.0);

    DFUSE::Cmd erase (DFUSE::ERASE, address);
    const int r = dfuseExecuteCmd (&erase);

    if (r < 0)
        return fail (stageFailed, "ERROR: erase page cmd failed: " + usbErrorText (r), "Guru meditation 0x300.");

    // The page that holds the image's last byte is the last one erased; the page after it may
    // hold data that must survive the update.
    if (currentOffset >= firmwareSize)
    {
        // Programming walks the same range again from the start of the image, through the same
        // offset.
        currentOffset = 0;
        result = stageProgram;
    }

    return result;
}

int STM32USBUpdater::updateDevice (Progress& progress)
{
    int result = stageProgram;
    const auto [address, pageSize] = currentPage();
    // A block is at most 2048 bytes, so it fits the 16-bit length, and smaller still where the
    // page is smaller.
    auto length = (juce::uint16) juce::jmin (pageSize, transferSize);

    // The block that reaches the image's end is the last: a further, empty block would be a
    // zero-length download, which makes the bootloader leave DFU mode.
    if (currentOffset + length >= firmwareSize)
    {
        // For a 5000-byte image the blocks are 2048, 2048 and 904 bytes. For 4096 bytes the second
        // full block already meets the condition and is the last one.
        length = (juce::uint16) (firmwareSize - currentOffset);
        result = stagePostUpdate;
    }

    logLine ("INFO : programming 0x" + hex (address) + " - 0x" + hex (address + length - 1u));

    // The pointer is set anew for each block, which is why the data can go out under the same
    // block number every time.
    DFUSE::Cmd setAddress (DFUSE::SET_ADDRESS_POINTER, address);
    int r = dfuseExecuteCmd (&setAddress);

    if (r < 0)
        return fail (stageFailed, "ERROR: set address cmd failed: " + usbErrorText (r), "Guru meditation 0x410.");

    // DfuSe writes block n at the address pointer + (n - 2) * length: block 2 lands at the pointer.
    r = download (const_cast<unsigned char*> (firmwareData + currentOffset), length, dataBlockNumber);

    if (r < 0)
        return fail (stageFailed, "ERROR: download cmd failed: " + usbErrorText (r), "Guru meditation 0x420.");

    // The block is written once the device stands in dfuDNLOAD_IDLE again, or has given up
    // (dfuERROR) or left for manifestation.
    r = pollStatusWhile (getStatus(), [] (int state)
    {
        return state != DFU::dfuDNLOAD_IDLE && state != DFU::dfuERROR && state != DFU::dfuMANIFEST;
    });

    // A device that ends in dfuERROR still answers the status request, so r alone does not show
    // the failure; bStatus does.
    if (r < 0 || bStatus != DFU::OK)
        return fail (stageFailed, "ERROR: get status cmd failed: " + usbErrorText (r), "Guru meditation 0x400.");

    progress = juce::jmin ((double) currentOffset / (double) firmwareSize, 1.0);
    // The offset moves on after the device has accepted the block, so after a failure it still
    // points at the block that failed.
    currentOffset += length;
    return result;
}

// Sends nothing to the device: each call moves progress on by one step until the limit is reached
// and the update counts as complete.
int STM32USBUpdater::postUpdateDevice (Progress& progress)
{
    pollIntervalMs = postUpdatePollIntervalMs;
    progress += postUpdateStep;
    return progress >= postUpdateDone ? stageComplete : stagePostUpdate;
}
