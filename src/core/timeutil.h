// Wall-clock time: an injectable clock, the RFC 3339 forms of replies and
// stored records in local time, and HTTP's dates.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

using Time = std::chrono::system_clock::time_point;

class Clock {
  public:
    virtual ~Clock() = default;
    virtual Time Now() const = 0;
};

// The system's own clock.
const Clock& SystemClock();

// A clock that stands still until moved; for tests.
class ManualClock : public Clock {
  public:
    explicit ManualClock(Time start) : now_(start) {}
    Time Now() const override {
        std::lock_guard lock(mu_);
        return now_;
    }
    void Set(Time t) {
        std::lock_guard lock(mu_);
        now_ = t;
    }
    void Advance(std::chrono::nanoseconds d) {
        std::lock_guard lock(mu_);
        now_ += std::chrono::duration_cast<Time::duration>(d);
    }

  private:
    mutable std::mutex mu_;
    Time now_;
};

// Whether at least d has passed from t to now. A t after now counts as long
// past: the clock was set back, and waiting for it to come round to t again
// could freeze what waits for hours or years.
bool Elapsed(Time t, Time now, std::chrono::nanoseconds d);

int64_t UnixSeconds(Time t);
Time FromUnixSeconds(int64_t secs);
Time FromUnixNanos(int64_t nanos);
int64_t UnixNanos(Time t);

// The local offset from UTC at t, in seconds east.
int32_t LocalOffsetSeconds(Time t);

// "2006-01-02T15:04:05-07:00" in local time ("Z" when the offset is zero).
std::string RFC3339(Time t);
// As RFC3339 with the fraction of the second, trailing zeros dropped.
std::string RFC3339Nano(Time t);
// Either form, with any offset or "Z".
Result<Time> ParseRFC3339(std::string_view text);
// "2006/01/02 15:04:05" in local time: the log's prefix.
std::string LogStamp(Time t);
// HTTP's date: "Mon, 02 Jan 2006 15:04:05 GMT", whole seconds, in UTC.
std::string HTTPDate(Time t);
// Any of HTTP's three date forms: the one above, "Monday, 02-Jan-06 15:04:05
// GMT" and "Mon Jan  2 15:04:05 2006".
Result<Time> ParseHTTPDate(std::string_view text);

// The local calendar date of t: "2006-01-02".
std::string LocalDate(Time t);
// Local midnight of a date written exactly as "2006-01-02"; nothing for any
// other text or a date that does not exist.
std::optional<Time> ParseLocalDate(std::string_view date);
// t moved by whole calendar days in local time, keeping the local time of
// day (a day across a clock change is 23 or 25 hours).
Time AddLocalDays(Time t, int days);

}  // namespace core
