// One-time codes for the addresses that windows open. A browser's command
// line can be read by every local process and its history keeps what it
// opened, so a window is handed an address with a code instead of the
// session token; the page swaps the code, once and within kCodeLifeSeconds,
// for the session cookie, and the code is forgotten.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace server {

// Long enough for a WebView2 window's slowest start (20 s for the runtime,
// 20 s for its control) or a browser's cold start.
inline constexpr int64_t kCodeLifeSeconds = 120;

class OneTimeCodes {
  public:
    // A fresh code, 32 lower-case hexadecimal characters, valid until
    // kCodeLifeSeconds after now (Unix seconds).
    core::Result<std::string> Issue(int64_t now);
    // Whether code was issued and is neither used nor expired at now; a code
    // that matches is forgotten, so it works once.
    bool Redeem(std::string_view code, int64_t now);

  private:
    struct Live {
        std::string code;
        int64_t until = 0;
    };
    void dropExpired(int64_t now);

    std::mutex mu_;
    std::vector<Live> live_;
};

}  // namespace server
