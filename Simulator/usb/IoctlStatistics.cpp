#include "IoctlStatistics.h"

namespace ZentrakSim
{

unsigned IoctlStatistics::count (const std::string& name) const
{
    const auto found = byName.find (name);
    return found != byName.end() ? found->second : 0;
}

IoctlStatistics& IoctlStatistics::operator+= (const IoctlStatistics& other)
{
    total += other.total;
    for (const auto& [name, n] : other.byName)
        byName[name] += n;
    for (const auto& [name, n] : other.unhandled)
        unhandled[name] += n;
    return *this;
}

} // namespace ZentrakSim
