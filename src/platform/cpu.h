// Facts of the processor that Windows reports.
#pragma once

#include <cstdint>

namespace platform {

// PF_VIRT_FIRMWARE_ENABLED: virtualisation is turned on in the firmware.
constexpr uint32_t kFeatureVirtFirmware = 21;

// IsProcessorFeaturePresent.
bool ProcessorFeaturePresent(uint32_t feature);

}  // namespace platform
