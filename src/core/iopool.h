// Work that waits on the disk (reading and hashing many files), run on
// threads kept for the life of the process and shared by every finder that
// does it. Unlike RunParts (parallel.h), which is for work bound by memory
// and processor, a batch here names how many of its tasks may run at once:
// the right number for reading files depends on the disk, not on the
// processors. The caller's own thread runs tasks too, so a batch always
// finishes, also when no thread of the pool is free or can be had.
#pragma once

#include <cstddef>
#include <functional>

#include "core/context.h"
#include "core/error.h"

namespace core {

// Runs task(i) for every i in [0, n), at most width of them at once, and
// returns once each has run or been passed over. Tasks start in order of i.
// Once ctx has ended, tasks not yet started are passed over and the
// context's error is returned. Otherwise a failing task stops no other, and
// the error of the lowest-numbered task that failed is returned.
Status RunIO(const Context& ctx, size_t n, int width, const std::function<Status(size_t)>& task);

}  // namespace core
