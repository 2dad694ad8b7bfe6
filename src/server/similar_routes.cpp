// The thumbnail route of the similar-photo finder: only photos of the latest
// "similar" report are served.
#include "modules/similar.h"
#include "server/server.h"

namespace server {
namespace {

constexpr int kSimilarThumbSide = 320;

core::Result<core::Json> similarThumb(Server& s, const Request& r) {
    std::string id = r.QueryValue("id");
    std::optional<std::string> path;
    if (!id.empty()) {
        path = s.withReport(modules::kSimilarModule, [&](const modules::Report& rep) {
            for (const auto& item : rep.Items) {
                if (item.ID == id) return item.Path;
            }
            return std::string();
        });
    }
    if (!path || path->empty()) return core::Fail("photo not in the latest scan");
    // Decoded outside the reports lock: large photos take a while.
    auto src = modules::SimilarThumb(*path, kSimilarThumbSide);
    if (!src) return core::Fail(src.error());
    return core::Json{{"src", std::move(*src)}};
}

const bool registered = RegisterRoutes({
    {"/api/similar/thumb", Methods::Any, similarThumb},
});

}  // namespace
}  // namespace server
