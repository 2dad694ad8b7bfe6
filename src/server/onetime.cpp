/*
 * Keeps single-use codes in memory. Issue and Redeem both take the lock and then call dropExpired,
 * which relies on its caller holding it, so old codes go without a timer.
 */
#include "server/onetime.h"

#include <algorithm>

#include "platform/crypto.h"
#include "server/server.h"

namespace server {

core::Result<std::string> OneTimeCodes::Issue(int64_t now) {
    auto code = platform::RandomHex(16);
    if (!code) return code;
    std::lock_guard lock(mu_);
    dropExpired(now);
    live_.push_back({*code, now + kCodeLifeSeconds});
    return code;
}

bool OneTimeCodes::Redeem(std::string_view code, int64_t now) {
    std::lock_guard lock(mu_);
    dropExpired(now);
    // Every live code is compared in full, in constant time.
    auto hit = live_.end();
    for (auto it = live_.begin(); it != live_.end(); ++it) {
        if (tokenEqual(code, it->code)) hit = it;
    }
    if (hit == live_.end()) return false;
    live_.erase(hit);
    return true;
}

void OneTimeCodes::dropExpired(int64_t now) {
    // A code issued at 1000 has until 1120: it still works at 1120 and is dropped at 1121.
    std::erase_if(live_, [now](const Live& l) { return now > l.until; });
}

}  // namespace server
