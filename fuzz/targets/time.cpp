// RFC 3339 times of stored records: a time that parses is written back and
// parses to the same nanosecond.
#include <string_view>

#include "core/timeutil.h"
#include "targets/targets.h"

namespace fuzz {

bool Time(Input in) {
    std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
    auto t = core::ParseRFC3339(text);
    if (!t) return true;
    auto again = core::ParseRFC3339(core::RFC3339Nano(*t));
    return Check(again && core::UnixNanos(*again) == core::UnixNanos(*t),
                 "a parsed time writes and parses back to itself");
}

}  // namespace fuzz
