#pragma once

#include <atomic>

//==============================================================================
/** The progress of the running stage: 0.0 to 1.0, or negative before the update has begun (the
    bar then shows its waiting animation).

    The stage operations write it on the update thread and the view reads it on the message
    thread, so it is an atomic: a value is visible to the view the moment an operation stores it,
    while that operation goes on talking to the device, and neither thread waits for the other.
    Only the update thread writes it, which keeps `+=` a plain load and store.
*/
class Progress
{
public:
    Progress (double initial = 0.0) noexcept : value (initial) {}

    Progress& operator= (double newValue) noexcept
    {
        value.store (newValue, std::memory_order_relaxed);
        return *this;
    }

    Progress& operator+= (double step) noexcept { return *this = get() + step; }

    double get() const noexcept { return value.load (std::memory_order_relaxed); }
    operator double() const noexcept { return get(); }

private:
    std::atomic<double> value;

    Progress (const Progress&) = delete;
    Progress& operator= (const Progress&) = delete;
};
