// The libFuzzer entry of one target, chosen by VQ_FUZZ_TARGET at build time.
#include "targets/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz::VQ_FUZZ_TARGET(fuzz::Input(data, size))) __builtin_trap();
    return 0;
}
