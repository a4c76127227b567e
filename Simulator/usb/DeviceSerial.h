#pragma once

#include <string>

namespace ZentrakSim
{

// Serial number for the index-th of several otherwise identical devices (0: `base` itself), so that
// hosts can tell them apart. A hex serial such as ST's 12 digits stays hex of the same width.
std::string serialForDevice (const std::string& base, unsigned index);

} // namespace ZentrakSim
