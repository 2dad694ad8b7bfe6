// The records of the check-up's findings.
#include "server/checkup.h"

namespace server {

core::Json ToJson(const checkupAction& a) {
    core::Json j{{"type", a.Type}, {"room", a.Room}, {"label", a.Label}};
    if (!a.Tab.empty()) j["tab"] = a.Tab;
    return j;
}

core::Status FromJson(const core::Json& j, checkupAction& a) {
    for (auto [name, field] : {std::pair{"type", &a.Type}, std::pair{"room", &a.Room},
                               std::pair{"label", &a.Label}, std::pair{"tab", &a.Tab}}) {
        if (auto st = core::ReadMember(j, name, *field); !st) return st;
    }
    return core::Ok();
}

core::Json ToJson(const checkupItem& i) {
    core::Json j{{"id", i.ID}, {"kind", i.Kind}, {"title", i.Title}, {"detail", i.Detail}};
    if (i.Size != 0) j["size"] = i.Size;
    if (i.Count != 0) j["count"] = i.Count;
    if (i.Action) j["action"] = ToJson(*i.Action);
    return j;
}

core::Status FromJson(const core::Json& j, checkupItem& i) {
    for (auto [name, field] : {std::pair{"id", &i.ID}, std::pair{"kind", &i.Kind},
                               std::pair{"title", &i.Title}, std::pair{"detail", &i.Detail}}) {
        if (auto st = core::ReadMember(j, name, *field); !st) return st;
    }
    if (auto st = core::ReadMember(j, "size", i.Size); !st) return st;
    if (auto st = core::ReadMember(j, "count", i.Count); !st) return st;
    return core::ReadMember(j, "action", i.Action);
}

}  // namespace server
