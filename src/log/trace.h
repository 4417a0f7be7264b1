#pragma once

// Latency probes: a monotonic stamp per named moment ("setup.load_state"),
// written only when DRAVIK_TRACE names a file, so that a benchmark can tell
// where the time goes without a debugger. Off, a probe costs one branch.

#include <string_view>

namespace dravik {

// Appends "<CLOCK_MONOTONIC nanoseconds> <what><detail>" as one line to the file
// DRAVIK_TRACE names (one write, so processes and threads can share it).
void trace_mark(std::string_view what, std::string_view detail = {});

}  // namespace dravik
