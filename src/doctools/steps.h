// How the long PDF operations tell where they are: called with the step
// about to begin, counted from 0, and the number of steps.
#pragma once

#include <functional>

namespace doctools {

using Steps = std::function<void(int step, int steps)>;

}  // namespace doctools
