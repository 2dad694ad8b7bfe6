// libgcrypt's one-time set-up, shared by everything in the package that
// calls it.
#pragma once

namespace platform {

// Sets the library up once (no secure memory); later calls do nothing.
void InitGcrypt();

}  // namespace platform
