#pragma once

namespace ZentrakSim
{

// Every process that touches a simulated device must start with libumockdev-preload.so.0 in
// LD_PRELOAD: the library cannot be loaded later.

// Whether the umockdev preload library is loaded into this process.
bool isUmockdevPreloaded();

// Call first thing in main(). Without the preload, re-executes this program with LD_PRELOAD set (and
// ASAN_OPTIONS=verify_asan_link_order=0 appended, which AddressSanitizer builds need under a preload),
// so a test binary or the runner can be started directly. With the preload active, it sets this
// thread's timer slack to 1 ns (the preload sleeps after every ioctl; threads and children inherit it)
// and returns. When the preload library cannot be found or does not load, prints one line to stderr
// and exits with status 2. The library is looked for next to libumockdev.so.0, or at the path in the
// environment variable ZENTRAK_SIM_PRELOAD_LIBRARY when that is set.
void ensurePreloaded (int argc, char** argv);

} // namespace ZentrakSim
