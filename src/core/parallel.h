// Work split into parts that run at once: the caller runs part 0, and the
// others run on a few threads kept for the life of the process. A part no
// thread has started when the caller is done with its own is run by the
// caller, so the work is always done, also where no thread can be had and
// when a part itself runs parts.
#pragma once

#include <cstddef>
#include <functional>

namespace core {

// Parts worth running at once for work bound by memory and processor: one
// per processor, at most four (beyond that the page faults of fresh memory,
// which these parts mostly pay, stop overlapping).
int WorkParts();

// Runs part(0) .. part(parts - 1) and returns when all are done.
void RunParts(int parts, const std::function<void(int)>& part);

// The range [begin, end) of part p when n items are cut into parts pieces.
struct PartRange {
    size_t begin = 0;
    size_t end = 0;
};
PartRange PartOf(size_t n, int parts, int p);

}  // namespace core
