/*
 * Draws random bytes from the system's preferred generator, raw or as hexadecimal text. A failed
 * draw is passed on as an error, so the zero-filled buffer is never handed out as random data.
 */
#include "platform/crypto.h"

#include "platform/win.h"
// After windows.h, which it needs.
#include <bcrypt.h>

#include "platform/errors.h"

namespace platform {

core::Result<std::string> RandomBytes(size_t n) {
    std::string out(n, '\0');
    NTSTATUS st = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                  static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return core::Fail("the system's random source failed");
    return out;
}

core::Result<std::string> RandomHex(size_t n) {
    auto bytes = RandomBytes(n);
    if (!bytes) return core::Fail(bytes.error());
    return HexLower(*bytes);
}

}  // namespace platform
