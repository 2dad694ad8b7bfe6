// The thumbnail route of the similar-photo finder: only photos of the latest
// "similar" report are served.
#include "modules/similar.h"
#include "server/server.h"

namespace server {

namespace {
constexpr int kSimilarThumbSide = 320;
}

core::Result<core::Json> Server::hSimilarThumb(const Request& r) {
    std::string id = r.QueryValue("id");
    std::string path;
    if (!id.empty()) {
        std::lock_guard lock(mu);
        if (auto it = reports.find(modules::kSimilarModule); it != reports.end()) {
            for (const auto& item : it->second.Items) {
                if (item.ID == id) {
                    path = item.Path;
                    break;
                }
            }
        }
    }
    if (path.empty()) return core::Fail("photo not in the latest scan");
    // Decoded outside the reports lock: large photos take a while.
    auto src = modules::SimilarThumb(path, kSimilarThumbSide);
    if (!src) return core::Fail(src.error());
    return core::Json{{"src", std::move(*src)}};
}

}  // namespace server
