// Reading documents with the local AI for the smart way.
#include "organise/organise.h"

namespace organise {

core::Status orgAskAI(const core::Context&, jobs::Job&, std::vector<orgMove>&,
                      const std::vector<size_t>&) {
    return core::Fail("not available in this build");
}

}  // namespace organise
