// RFC 3339 times of stored records: a time that parses is written back and
// parses to the same nanosecond. HTTP dates of requests: one that parses is
// written in the standard form and parses to the same second.
#include <string_view>

#include "core/timeutil.h"
#include "targets/targets.h"

namespace fuzz {

bool Time(Input in) {
    std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
    bool ok = true;
    if (auto t = core::ParseRFC3339(text)) {
        auto again = core::ParseRFC3339(core::RFC3339Nano(*t));
        ok = Check(again && core::UnixNanos(*again) == core::UnixNanos(*t),
                   "a parsed time writes and parses back to itself");
    }
    if (auto d = core::ParseHTTPDate(text)) {
        auto again = core::ParseHTTPDate(core::HTTPDate(*d));
        ok = Check(again && core::UnixSeconds(*again) == core::UnixSeconds(*d),
                   "a parsed HTTP date writes and parses back to itself") &&
             ok;
    }
    return ok;
}

}  // namespace fuzz
