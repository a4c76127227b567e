#pragma once

#include "DFUIF.h"
#include "Updater.h"

#include <libusb.h>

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
    int findDFUInterface (libusb_device* device);
    int claimDFUInterface();
    int setDFUInterfaceToIdle();
    int parseSTMStringDescriptor (const char* text);
    int getMemDescIdx (unsigned int address);
    int dfuseExecuteCmd (DFUSE::Cmd* cmd);

    /** The last status reply, for callers and tests that look at the device's state. */
    int lastPollTimeout() const noexcept { return bwPollTimeout; }
    int lastStatus() const noexcept { return bStatus; }
    int lastState() const noexcept { return bState; }

    /** Every control transfer gives up after this long, so a device that stops answering
        fails the stage with its own code instead of hanging the program. */
    static constexpr int transferTimeoutMs = 5000;
    /** Largest data block sent in one DFU_DNLOAD. */
    static constexpr unsigned int transferSize = 2048;

private:
    void openUsbContext();
    int controlTransfer (DFU::ClassRequest classRequest, unsigned char* data,
                         unsigned short length, unsigned short value);
    bool pauseForDevice (int milliseconds);
    int failPreparation (const char* exitText, int result);

    int prepareStep = 0;
    libusb_context* usbContext = nullptr;
    libusb_device* dfuDevice = nullptr;
    libusb_device_handle* deviceHandle = nullptr;
    int transferTimeout = transferTimeoutMs;
    juce::int8 interfaceNumber = 0;
    juce::int8 altSetting = 0;
    juce::uint8 interfaceStringIndex = 0;

    JUCE_DECLARE_NON_COPYABLE (STM32USBUpdater)
};
