#pragma once

#include "ControlPipe.h"
#include "DFUIF.h"
#include "Updater.h"

#include <libusb.h>

#include <memory>

//==============================================================================
namespace DFUSE
{
    /** DfuSe command codes, as the first byte of a command block. */
    enum Instruction
    {
        SET_ADDRESS_POINTER = 0x21,
        ERASE = 0x41
    };

    /** One DfuSe command block: the code, then a 32-bit address least significant byte first. */
    class Cmd
    {
    public:
        Cmd (Instruction instruction, unsigned int address);

        unsigned char* data() noexcept { return cmdBuf; }
        unsigned char len() const noexcept { return cmdLen; }

    private:
        unsigned char cmdBuf[5];
        unsigned char cmdLen;
    };
} // namespace DFUSE

//==============================================================================
/** Updates a Zentrak whose STM32 runs its USB DFU bootloader (DFU 1.1 with ST's DfuSe).

    Owns a libusb context of its own, a reference on the one detected device and the
    open handle on it. Constructed and destroyed on the message thread; every other
    call comes from the update thread.
*/
class STM32USBUpdater final : public DFUIF,
                              public Updater
{
public:
    STM32USBUpdater();
    STM32USBUpdater (const unsigned char* imageData, juce::uint64 imageSize);
    ~STM32USBUpdater() override;

    //==============================================================================
    int detach (unsigned short timeout) override;
    int download (unsigned char* data, unsigned short length, unsigned short blockNum) override;
    int upload (unsigned char* data, unsigned short length, unsigned short blockNum) override;
    int getStatus() override;
    int clearStatus() override;
    int getState() override;
    int abort() override;

    //==============================================================================
    int detectDeviceChange() override;
    int prepareDevice (Progress& progress) override;
    int eraseDevice (Progress& progress) override;
    int updateDevice (Progress& progress) override;
    int postUpdateDevice (Progress& progress) override;
    bool isDeviceDetected() override;
    int populateMemDescs() override;

    //==============================================================================
    /** Takes the first interface of class 0xFE, subclass 0x01 as the DFU interface.
        \returns 0 when one was found
        \returns -1 when none was, or the descriptors could not be read */
    int findDFUInterface (libusb_device* device);

    /** Opens the device, claims the DFU interface and selects its alternate setting.
        \returns 0 on success
        \returns a LIBUSB_ERROR code of the step that failed, passed through; the exit text is then set */
    int claimDFUInterface();

    /** One step towards dfuIDLE: reads the status and, by the state, aborts or clears it.
        \returns 1 when the device is in dfuIDLE
        \returns 0 when a step was taken and the state is to be read again
        \returns a LIBUSB_ERROR code of DFU_ABORT or DFU_CLRSTATUS, passed through
        \returns -1 when the status cannot be read or the state allows no step
        In the failing cases the exit text is set. */
    int setDFUInterfaceToIdle();

    /** Appends the writable ('g') segments of a DfuSe layout string to memDescs.
        \returns 0 when the string holds at least one segment
        \returns -1 when it is malformed or holds none */
    int parseSTMStringDescriptor (const char* text);

    /** \returns the index of the segment that holds address: the last one starting at or
        below it, 0 for an address below them all, -1 when there are none */
    int getMemDescIdx (unsigned int address);

    /** Sends a DfuSe command block and polls the status while the device is in dfuDNBUSY.
        \returns the bStatus of the last status read, or the byte count of a short reply
        \returns a LIBUSB_ERROR code of a transfer, passed through
        \returns LIBUSB_ERROR_INTERRUPTED when the update thread is asked to stop */
    int dfuseExecuteCmd (DFUSE::Cmd* cmd);

    /** The last status reply, for callers and tests that look at the device's state. */
    int lastPollTimeout() const noexcept { return bwPollTimeout; }
    int lastStatus() const noexcept { return bStatus; }
    int lastState() const noexcept { return bState; }

    /** Every control transfer gives up after this long, so a device that stops answering
        fails the stage with its own code instead of hanging the program. */
    static constexpr int transferTimeoutMs = 5000;

    /** For tests: a shorter transfer timeout, so that runs against a device that stops
        answering take seconds. */
    void setTransferTimeout (int milliseconds) noexcept { transferTimeout = milliseconds; }

    /** For fuzzers: the waits the device asks for are skipped, so that fuzzed poll timeouts
        cost no time. */
    void skipDeviceWaits() noexcept { deviceWaitsSkipped = true; }

    /** For tests and fuzzers: requests go through this pipe instead of the device's own. */
    void useControlPipe (std::unique_ptr<ControlPipe> replacement) noexcept { pipe = std::move (replacement); }
    /** Largest data block sent in one DFU_DNLOAD. */
    static constexpr unsigned int transferSize = 2048;

private:
    void openUsbContext();
    int controlTransfer (DFU::ClassRequest classRequest, unsigned char* data,
                         unsigned short length, unsigned short value);
    int readStringDescriptor (juce::uint8 index, unsigned char* text, int size);
    static bool stopRequested();
    bool pauseForDevice (int milliseconds);
    /** Logs an error line, unless the update thread is asked to stop: the request the stop cut
        short is no fault of the device. */
    void logError (const juce::String& errorLine);
    /** Logs the error line, sets the exit text and returns the result, for every exit that fails. */
    int fail (int result, const juce::String& errorLine, const char* exitText);
    /** Polls DFU_GETSTATUS, pausing for each bwPollTimeout, while the last result is not an
        error and busy() holds for the state; returns the last result, or
        LIBUSB_ERROR_INTERRUPTED when the update thread is asked to stop. */
    int pollStatusWhile (int result, bool (*busy) (int state));

    /** The page currentOffset falls in: its address and the page size of its segment. */
    struct Page
    {
        juce::uint32 address;
        juce::uint32 size;
    };
    Page currentPage();

    int prepareStep = 0;
    libusb_context* usbContext = nullptr;
    libusb_device* dfuDevice = nullptr;
    libusb_device_handle* deviceHandle = nullptr;
    std::unique_ptr<ControlPipe> pipe;   // on deviceHandle while it is open
    int transferTimeout = transferTimeoutMs;
    bool deviceWaitsSkipped = false;
    juce::int8 interfaceNumber = 0;
    juce::int8 altSetting = 0;
    juce::uint8 interfaceStringIndex = 0;

    JUCE_DECLARE_NON_COPYABLE (STM32USBUpdater)
};
