/*
 * Adds another set of counters to this one; a name not seen here before starts at 0.
 */
#include "IoctlStatistics.h"

namespace ZentrakSim
{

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
