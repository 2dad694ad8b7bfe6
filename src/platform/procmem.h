// This process's own memory use, for benchmarks and diagnostics.
#pragma once

#include <cstdint>

namespace platform {

// The most working-set memory this process has held so far, in bytes; 0 when
// Windows cannot tell.
uint64_t PeakMemoryBytes();

}  // namespace platform
