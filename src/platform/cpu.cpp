/*
 * Answers whether the processor has a given feature: the active seam's answer goes first, then
 * Windows' own.
 */
#include "platform/cpu.h"

#include "platform/win.h"

#include "platform/seam.h"

namespace platform {

bool ProcessorFeaturePresent(uint32_t feature) {
    if (auto seam = ActiveSeam(); seam && seam->processor_feature) {
        if (auto faked = seam->processor_feature(feature)) return *faked;
    }
    return IsProcessorFeaturePresent(feature) != 0;
}

}  // namespace platform
