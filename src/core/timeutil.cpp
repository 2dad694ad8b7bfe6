/*
 * Converts between clock times, calendar fields and the text forms used for logs, HTTP and RFC
 * 3339. Formatting goes from a Time to whole seconds, adds the local offset where local time is
 * wanted, and cuts the sum into fields with CivilFromSeconds; the HTTP and RFC 3339 parsers go
 * back through DaysFromCivil, which also serves to work out the offset. Divisions round down
 * rather than towards zero, so times before 1970 fall into the right second and day. Only local
 * dates and day steps rely on the system's mktime, which knows the daylight saving rules.
 */
#include "core/timeutil.h"

#include <ctime>
#include <iterator>
#include <limits>

#include "core/text.h"

namespace core {

namespace {

class RealClock : public Clock {
  public:
    Time Now() const override { return std::chrono::system_clock::now(); }
};

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Division truncates towards zero, so 399 is taken off a negative year first to round down and
    // keep yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The -3 wraps in unsigned arithmetic, but the sum comes out as m - 3: March is 0 and February
    // 11. For April, (153 * 1 + 2) / 5 gives the 31 days of March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Calendar fields as people write them: month and day count from 1, unlike std::tm, whose months
// start at 0.
struct Civil {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

// The reverse of DaysFromCivil with the time of day split off. It knows no time zone; callers that
// want local time add the offset to secs first.
Civil CivilFromSeconds(int64_t secs) {
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    // For -1 the division gives day 0 and remainder -1; this turns them into day -1 and 86399,
    // which is 23:59:59 on 1969-12-31.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    // Leap days are taken out before dividing by 365. The last term matters only on the final day
    // of a 400-year block, where doe 146096 would otherwise yield year 400 instead of 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    Civil c;
    c.day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March, so 10 and 11 are January and February, which belong to the following
    // calendar year; the next line adds that year back.
    c.month = mp < 10 ? mp + 3 : mp - 9;
    c.year = static_cast<int64_t>(yoe) + era * 400 + (c.month <= 2);
    c.hour = static_cast<unsigned>(rem / 3600);
    c.minute = static_cast<unsigned>((rem / 60) % 60);
    c.second = static_cast<unsigned>(rem % 60);
    return c;
}

// Rounds down where the built-in division rounds towards zero: -1 divided by 10^9 gives -1, not 0.
// b must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::string FormatLocal(Time t, bool nanos) {
    int64_t ns = UnixNanos(t);
    int64_t secs = FloorDiv(ns, 1'000'000'000);
    // Not ns - secs * 10^9: in the earliest second that can be held the
    // product is below the smallest 64-bit number.
    int64_t frac = ns % 1'000'000'000;
    // Matches the rounding down of secs: one nanosecond before 1970 is second -1 plus 999999999
    // nanoseconds.
    if (frac < 0) frac += 1'000'000'000;
    int32_t off = LocalOffsetSeconds(t);
    Civil c = CivilFromSeconds(secs + off);
    std::string out = Format("%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(c.year),
                             c.month, c.day, c.hour, c.minute, c.second);
    if (nanos && frac != 0) {
        // Padding to nine digits keeps leading zeros, so 50000000 becomes ".05". The trimming loop
        // stops because frac is not zero here.
        std::string digits = Format("%09lld", static_cast<long long>(frac));
        while (digits.back() == '0') digits.pop_back();
        out += "." + digits;
    }
    if (off == 0) {
        out += "Z";
    } else {
        char sign = off < 0 ? '-' : '+';
        // The sign is split off first so that hours and minutes are both taken from a positive
        // number: -12600 gives "-03:30".
        int32_t a = off < 0 ? -off : off;
        out += Format("%c%02d:%02d", sign, a / 3600, (a / 60) % 60);
    }
    return out;
}

constexpr std::string_view kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Whether s has the shape of pattern: '9' stands for a digit, '_' for a
// digit or a space, 'a' for a letter; anything else stands for itself.
bool HasShape(std::string_view s, std::string_view pattern) {
    // Equal lengths are what let callers read fixed positions after a match without further bounds
    // checks.
    if (s.size() != pattern.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool digit = c >= '0' && c <= '9';
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        switch (pattern[i]) {
            case '9':
                if (!digit) return false;
                break;
            case '_':
                if (!digit && c != ' ') return false;
                break;
            case 'a':
                if (!letter) return false;
                break;
            default:
                if (c != pattern[i]) return false;
        }
    }
    return true;
}

// The number written at s[pos, pos + n), spaces read as nothing.
int NumberAt(std::string_view s, size_t pos, size_t n) {
    int v = 0;
    for (char c : s.substr(pos, n)) {
        if (c != ' ') v = v * 10 + (c - '0');
    }
    return v;
}

// 1 to 12 for "Jan" to "Dec"; 0 for anything else.
unsigned MonthNumber(std::string_view name) {
    for (size_t m = 0; m < std::size(kMonths); ++m) {
        if (kMonths[m] == name) return static_cast<unsigned>(m + 1);
    }
    return 0;
}

}  // namespace

const Clock& SystemClock() {
    // Built on the first call and kept to the end of the process, so the returned reference stays
    // valid.
    static const RealClock clock;
    return clock;
}

int64_t UnixNanos(Time t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

int64_t UnixSeconds(Time t) {
    return FloorDiv(UnixNanos(t), 1'000'000'000);
}

// The conversion does not check for overflow, so secs must fit the clock's range; ParseHTTPDate
// tests this before it calls.
Time FromUnixSeconds(int64_t secs) {
    return Time(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(secs)));
}

Time FromUnixNanos(int64_t nanos) {
    return Time(std::chrono::duration_cast<Time::duration>(std::chrono::nanoseconds(nanos)));
}

// Reads the local calendar fields as if they were UTC and subtracts the real time. At second 0 in
// a zone one hour ahead the fields say 01:00, so the result is 3600. The offset is the one in
// force at t, daylight saving included; 0 is returned when the system cannot convert the time.
int32_t LocalOffsetSeconds(Time t) {
    std::time_t secs = static_cast<std::time_t>(UnixSeconds(t));
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &secs) != 0) return 0;
#else
    if (!localtime_r(&secs, &local)) return 0;
#endif
    int64_t as_utc = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                   static_cast<unsigned>(local.tm_mday)) *
                         86400 +
                     local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return static_cast<int32_t>(as_utc - static_cast<int64_t>(secs));
}

std::string RFC3339(Time t) {
    return FormatLocal(t, false);
}
std::string RFC3339Nano(Time t) {
    return FormatLocal(t, true);
}

std::string LogStamp(Time t) {
    Civil c = CivilFromSeconds(UnixSeconds(t) + LocalOffsetSeconds(t));
    return Format("%04lld/%02u/%02u %02u:%02u:%02u", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute, c.second);
}

std::string HTTPDate(Time t) {
    const int64_t secs = UnixSeconds(t);
    // The remainder can be negative before 1970, so 7 is added before the shift by 4. For day -1
    // that is (-1 + 7 + 4) % 7 = 3, a Wednesday.
    const int64_t weekday = ((FloorDiv(secs, 86400) % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday
    const Civil c = CivilFromSeconds(secs);
    // The names are string_views, and "%s" needs a terminating zero, hence the temporary strings;
    // they live until the call has returned.
    return Format("%s, %02u %s %04lld %02u:%02u:%02u GMT", std::string(kWeekdays[weekday]).c_str(),
                  c.day, std::string(kMonths[c.month - 1]).c_str(), static_cast<long long>(c.year),
                  c.hour, c.minute, c.second);
}

// Tries three written forms in turn; each notes where its fields lie, and the common part below
// reads the clock. clock doubles as the success mark, since in no form does the time begin at
// position 0.
Result<Time> ParseHTTPDate(std::string_view text) {
    std::string_view s = text;
    int64_t year = 0;
    unsigned month = 0;
    int day = 0;
    size_t clock = 0;  // where "hh:mm:ss" begins
    if (HasShape(s, "aaa, 99 aaa 9999 99:99:99 GMT")) {
        day = NumberAt(s, 5, 2);
        month = MonthNumber(s.substr(8, 3));
        year = NumberAt(s, 12, 4);
        // The pattern's weekday may have any length, so it is built from the comma's position.
        // After the match s is cut to start at the day, which fixes the other positions; text
        // keeps the whole input for the error messages.
        clock = 17;
    } else if (size_t comma = s.find(", "); comma != std::string_view::npos && comma > 0 &&
                                            HasShape(s.substr(0, comma), std::string(comma, 'a')) &&
                                            HasShape(s.substr(comma), ", 99-aaa-99 99:99:99 GMT")) {
        // Two-digit years name the century closest to now, as HTTP asks;
        // this reading of them holds until 2069.
        s = s.substr(comma + 2);
        day = NumberAt(s, 0, 2);
        month = MonthNumber(s.substr(3, 3));
        year = NumberAt(s, 7, 2);
        // 69 becomes 2069 and 70 becomes 1970.
        year += year < 70 ? 2000 : 1900;
        clock = 10;
    } else if (HasShape(s, "aaa aaa _9 99:99:99 9999")) {
        month = MonthNumber(s.substr(4, 3));
        day = NumberAt(s, 8, 2);
        year = NumberAt(s, 20, 4);
        clock = 11;
    }
    const int h = clock ? NumberAt(s, clock, 2) : 0;
    const int mi = clock ? NumberAt(s, clock + 3, 2) : 0;
    const int se = clock ? NumberAt(s, clock + 6, 2) : 0;
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    // Month 0 means the name was not found.
    if (!clock || month == 0 || day < 1 || day > 31 || h > 23 || mi > 59 || se > 60) {
        return Fail("cannot parse " + Quote(text) + " as an HTTP date");
    }
    const int64_t secs =
        DaysFromCivil(year, month, static_cast<unsigned>(day)) * 86400 + h * 3600 + mi * 60 + se;
    // Only 1677-09-21 to 2262-04-11 fit in a time (signed 64-bit nanoseconds).
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1'000'000'000;
    if (secs < -kLimit || secs > kLimit) {
        return Fail(Quote(text) +
                    " is outside the times that can be held (1677-09-21 to 2262-04-11)");
    }
    return FromUnixSeconds(secs);
}

std::string LocalDate(Time t) {
    Civil c = CivilFromSeconds(UnixSeconds(t) + LocalOffsetSeconds(t));
    return Format("%04lld-%02u-%02u", static_cast<long long>(c.year), c.month, c.day);
}

namespace {

// The local time of the broken-down fields (normalised, DST found by the
// system), or nothing when the system cannot place it.
std::optional<Time> fromLocal(std::tm tm) {
    tm.tm_isdst = -1;
    std::time_t secs = std::mktime(&tm);
    if (secs == static_cast<std::time_t>(-1)) return std::nullopt;
    return FromUnixSeconds(static_cast<int64_t>(secs));
}

}  // namespace

// Gives local midnight, as the time fields stay zero. The length is tested first so that the fixed
// positions can be read.
std::optional<Time> ParseLocalDate(std::string_view date) {
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
    int fields[3] = {0, 0, 0};
    const size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
    for (int f = 0; f < 3; ++f) {
        for (size_t i = starts[f]; i < starts[f] + lengths[f]; ++i) {
            if (date[i] < '0' || date[i] > '9') return std::nullopt;
            fields[f] = fields[f] * 10 + (date[i] - '0');
        }
    }
    int y = fields[0], m = fields[1], d = fields[2];
    if (m < 1 || m > 12 || d < 1) return std::nullopt;
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // mktime would quietly turn 2023-02-30 into March 2, so days past the end of the month are
    // refused here.
    if (d > days[m - 1] + (m == 2 && leap ? 1 : 0)) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    return fromLocal(tm);
}

bool Elapsed(Time t, Time now, std::chrono::nanoseconds d) {
    // A t in the future, as after the clock was set back, counts as elapsed; otherwise the wait
    // could last far longer than d.
    return t > now || now - t >= d;
}

// Keeps the local time of day, which adding 24 hours would not do across a daylight saving change.
// Where the system cannot convert the time, plain 24-hour days are used instead.
Time AddLocalDays(Time t, int days) {
    std::time_t secs = static_cast<std::time_t>(UnixSeconds(t));
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &secs) != 0) return t + std::chrono::hours(24) * days;
#else
    if (!localtime_r(&secs, &local)) return t + std::chrono::hours(24) * days;
#endif
    // The day may leave the month in either direction; mktime carries it over, so January 32
    // becomes February 1.
    local.tm_mday += days;
    auto moved = fromLocal(local);
    if (!moved) return t + std::chrono::hours(24) * days;
    // Keep the part of the second that the broken-down time has no room for.
    return *moved + (t - FromUnixSeconds(UnixSeconds(t)));
}

Result<Time> ParseRFC3339(std::string_view s) {
    auto bad = [&] { return Fail("cannot parse " + Quote(s) + " as an RFC 3339 time"); };
    auto digits = [&](size_t pos, size_t n, int64_t& out) {
        if (pos + n > s.size()) return false;
        out = 0;
        for (size_t i = pos; i < pos + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int64_t y, mo, d, h, mi, se;
    // The length test stands before the first direct index, and || stops at the first failure, so
    // short input is never read past its end. The shortest accepted form, ending in Z, has 20
    // characters.
    if (!digits(0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' ||
        !digits(8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(11, 2, h) || s[13] != ':' ||
        !digits(14, 2, mi) || s[16] != ':' || !digits(17, 2, se)) {
        return bad();
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return bad();
    size_t pos = 19;
    int64_t frac = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits after the ninth are read but dropped, as they are finer than a nanosecond.
            // For ".5" frac is 5 with n 1, and the later loop scales it to 500000000.
            if (n < 9) {
                frac = frac * 10 + (s[pos] - '0');
                ++n;
            }
            ++pos;
        }
        if (n == 0) return bad();
        for (; n < 9; ++n) frac *= 10;
    }
    int64_t off = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int64_t oh, om;
        if (!digits(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(pos + 4, 2, om)) {
            return bad();
        }
        // The offset is how far local time is ahead of UTC, so it is subtracted below:
        // 01:00:00+01:00 is midnight UTC.
        off = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return bad();
    }
    // Anything left after the zone makes the whole text invalid.
    if (pos != s.size()) return bad();
    int64_t secs = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                   h * 3600 + mi * 60 + se - off;
    // Years 0000 to 9999 are readable, but a time is held in signed 64-bit
    // nanoseconds: only 1677-09-21 to 2262-04-11 fit. 128 bits hold the
    // product of any four-digit year exactly.
    const __int128 nanos = static_cast<__int128>(secs) * 1'000'000'000 + frac;
    if (nanos < std::numeric_limits<int64_t>::min() ||
        nanos > std::numeric_limits<int64_t>::max()) {
        return Fail(Quote(s) + " is outside the times that can be held (1677-09-21 to 2262-04-11)");
    }
    return FromUnixNanos(static_cast<int64_t>(nanos));
}

}  // namespace core
