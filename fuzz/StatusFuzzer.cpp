// The status reads and the waits built on them, fed the device's answers by the fuzzer: bringing
// the interface to idle, reading the layout, then erasing and programming a small image.
#include "STM32USBUpdater.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
    /** A device whose every answer comes from the fuzzer: a failed transfer with one of libusb's
        codes, or a reply of any length up to the one asked for. Once the input runs out, the
        device has gone. */
    class FuzzedDevice final : public ControlPipe
    {
    public:
        explicit FuzzedDevice (FuzzedDataProvider& input) : answers (input) {}

        int transfer (const ControlSetup& setup, unsigned char* data, unsigned short length, unsigned int) override
        {
            static const int failures[] = { LIBUSB_ERROR_PIPE, LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_NO_DEVICE,
                                            LIBUSB_ERROR_IO, LIBUSB_ERROR_OVERFLOW, LIBUSB_ERROR_INTERRUPTED };

            if (answers.remaining_bytes() == 0)
                return LIBUSB_ERROR_NO_DEVICE;

            if (answers.ConsumeBool())
                return answers.PickValueInArray (failures);

            if ((setup.requestType & LIBUSB_ENDPOINT_IN) == 0)
                return length;

            const auto reply = answers.ConsumeBytes<unsigned char> (answers.ConsumeIntegralInRange<unsigned short> (0, length));
            std::copy (reply.begin(), reply.end(), data);
            return (int) reply.size();
        }

    private:
        FuzzedDataProvider& answers;
    };

    /** Calls one stage operation until it moves on, as the update thread does, at most `limit` times. */
    template <typename Operation>
    int runStage (int stage, int limit, Operation operation)
    {
        int next = stage;

        for (int call = 0; call < limit && next == stage; ++call)
            next = operation();

        return next;
    }

    void require (bool condition)
    {
        if (! condition)
            std::abort();
    }

    const std::vector<unsigned char> image (5000, 0x5A);
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input (data, size);
    STM32USBUpdater updater (image.data(), image.size());
    updater.skipDeviceWaits();
    updater.useControlPipe (std::make_unique<FuzzedDevice> (input));

    // Preparation: to idle (1 once there, 0 to call again, negative on failure), then the layout.
    int idle = 0;

    for (int call = 0; call < 8 && idle == 0; ++call)
        idle = updater.setDFUInterfaceToIdle();

    require (idle >= 0 || updater.getExitInfoString().startsWith ("Guru meditation 0x22"));

    // With a layout the device could not give, erasing and programming go on with a usual one.
    if (updater.populateMemDescs() != 0)
        updater.parseSTMStringDescriptor ("@Internal Flash  /0x08000000/8*1Kg");

    Progress progress;
    const int erased = runStage (stageErase, 64, [&] { return updater.eraseDevice (progress); });
    require (erased == stageErase || erased == stageProgram || erased == stageFailed);
    require (progress >= 0.0 && progress <= 1.0);

    if (erased == stageProgram)
    {
        const int programmed = runStage (stageProgram, 64, [&] { return updater.updateDevice (progress); });
        require (programmed == stageProgram || programmed == stagePostUpdate || programmed == stageFailed);
        require (progress >= 0.0 && progress <= 1.0);
        require ((programmed == stageFailed) == updater.getExitInfoString().startsWith ("Guru meditation 0x4"));
    }

    return 0;
}
