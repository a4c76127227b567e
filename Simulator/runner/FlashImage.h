#pragma once

#include <SimulatedZentrak.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ZentrakSim
{

// The internal flash of a simulated device: the memories of alt setting 0, as one run of bytes in the
// order of the layout string's segments.
std::vector<std::uint8_t> readInternalFlash (const SimulatedZentrak& device);

// False (and nothing written) when `contents` is not exactly the internal flash's size.
bool writeInternalFlash (SimulatedZentrak& device, const std::vector<std::uint8_t>& contents);

std::uint32_t crc32 (const std::vector<std::uint8_t>& bytes);   // IEEE 802.3, as zlib and Python compute it

// Whether the flash holds `image` at `address`, and whether every page of the internal flash that holds
// no byte of the image still holds what it held in `initialFlash` (readInternalFlash's form).
struct ExpectationResult
{
    bool matches = false;
    bool untouchedOutside = false;

    bool met() const { return matches && untouchedOutside; }
};

ExpectationResult checkFlash (const SimulatedZentrak& device, const std::vector<std::uint8_t>& initialFlash,
                              const std::vector<std::uint8_t>& image, std::uint32_t address);

// Whole files, for --flash and --expect. Throw std::runtime_error with a one-line reason.
std::vector<std::uint8_t> readFile (const std::string& path);
void writeFile (const std::string& path, const std::vector<std::uint8_t>& bytes);

} // namespace ZentrakSim
