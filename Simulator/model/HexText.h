#pragma once

// Hexadecimal text as the simulator writes it in transcripts, reports and sysfs entries.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ZentrakSim
{

// "0x08000000": eight upper-case digits.
std::string hexWord (std::uint32_t value);

// "A5 5A FF": upper-case digit pairs with `separator` between them; more than `max` bytes end in " ...".
std::string hexBytes (const std::vector<std::uint8_t>& bytes, const char* separator = " ",
                      std::size_t max = std::numeric_limits<std::size_t>::max());

} // namespace ZentrakSim
