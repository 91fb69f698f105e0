// The demo flavour's main-loop stall probe: when VORLIA_DEMO_STALL_LOG names a
// file, one line "<end_monotonic_us> <stall_us> <cpu_us> <wait_us>" is appended
// to it for every turn of the default main context whose work (from the end of
// one poll to the start of the next) lasted 8 ms or more. cpu_us is the main
// thread's processor time in that turn and wait_us its time ready to run but
// without a core (-1 where the kernel does not count it); the rest of the turn
// it was blocked in a call. Benchmarks read it with bench/lib/stalls.py. The
// production executable links none of this.
#pragma once

namespace vorlia::demo {

// Attaches the probe to the default main context when the variable is set.
// Call it from main before any thread starts; the probe lives as long as the
// process.
void startStallProbeFromEnvironment();

} // namespace vorlia::demo
