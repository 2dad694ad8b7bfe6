/*
 * Turns free-space samples into a daily rate of loss, a confidence word and the time at which the
 * drive fills. Estimate reads the clock and hands over to estimateAt, which picks a window, takes
 * the median of its pairwise slopes and fills the Result step by step, so an early return leaves
 * the later fields at their defaults. The test clock is the one piece of shared state; it is
 * atomic and sits behind clock(), which the growth code reads as well.
 */
#include "forecast/forecast.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>

namespace forecast {
namespace {

std::atomic<const core::Clock*> testClock{nullptr};

constexpr int kShortWindow = 30;
constexpr int kLongWindow = 120;
constexpr auto kMinSpan = std::chrono::hours(36);
constexpr size_t kMinSamples = 4;

double seconds(core::Time a, core::Time b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

const core::Clock& clock() {
    const core::Clock* c = testClock.load();
    return c ? *c : core::SystemClock();
}

void SetClockForTests(const core::Clock* c) {
    testClock.store(c);
}

core::Time daysBack(core::Time now, int n) {
    std::time_t secs = static_cast<std::time_t>(core::UnixSeconds(now));
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &secs) != 0) return now - std::chrono::hours(24) * n;
#else
    if (!localtime_r(&secs, &local)) return now - std::chrono::hours(24) * n;
#endif
    // mktime carries a day of zero or less into the months before: 5 March less 30 is day -25,
    // which becomes 3 February in a common year.
    local.tm_mday -= n;
    // Lets mktime work out daylight saving for the target date, so the hour of the day is kept
    // across a clock change.
    local.tm_isdst = -1;
    std::time_t back = std::mktime(&local);
    if (back == static_cast<std::time_t>(-1)) return now - std::chrono::hours(24) * n;
    // Keep the fraction of the second that the conversion dropped.
    return core::FromUnixSeconds(back) + (now - core::FromUnixSeconds(core::UnixSeconds(now)));
}

std::vector<Sample> Window(const std::vector<Sample>& samples, int days, core::Time now) {
    core::Time cut = daysBack(now, days <= 0 ? kShortWindow : days);
    std::vector<Sample> out;
    for (const auto& s : samples) {
        if (s.T >= cut) out.push_back(s);
    }
    std::sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) { return a.T < b.T; });
    return out;
}

std::vector<Sample> windowSamples(const std::vector<Sample>& samples, core::Time now) {
    auto w = Window(samples, kShortWindow, now);
    // The count is tested first because front and back need a non-empty window.
    if (w.size() >= kMinSamples && w.back().T - w.front().T >= kMinSpan) return w;
    return Window(samples, kLongWindow, now);
}

double median(std::vector<double>& values) {
    if (values.empty()) return 0;
    size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(mid), values.end());
    double upper = values[mid];
    if (values.size() % 2 == 1) return upper;
    // nth_element left nothing larger than the upper middle in front of it, so the lower middle is
    // the maximum there: {4, 1, 3, 2} gives 3 and 2, hence 2.5.
    double lower = *std::max_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(mid));
    return (lower + upper) / 2;
}

double theilSen(const std::vector<Sample>& window) {
    std::vector<double> slopes;
    if (window.size() > 1) slopes.reserve(window.size() * (window.size() - 1) / 2);
    for (size_t i = 0; i < window.size(); ++i) {
        for (size_t j = i + 1; j < window.size(); ++j) {
            double dt = seconds(window[i].T, window[j].T);
            // Two samples of the same instant have no slope and would divide by zero.
            if (dt <= 0) continue;
            slopes.push_back(static_cast<double>(window[j].Free - window[i].Free) / dt);
        }
    }
    return median(slopes);
}

Result Estimate(const std::vector<Sample>& samples, int64_t free, int64_t full) {
    return estimateAt(samples, free, full, clock().Now());
}

Result estimateAt(const std::vector<Sample>& samples, int64_t free, int64_t full, core::Time now) {
    Result r;
    auto w = windowSamples(samples, now);
    r.Samples = static_cast<int>(w.size());
    if (w.size() < kMinSamples || w.back().T - w.front().T < kMinSpan) return r;

    r.SpanDays = seconds(w.front().T, w.back().T) / 3600 / 24;
    r.PerDay = std::llround(-theilSen(w) * 86400);
    const int n = r.Samples;
    if (r.SpanDays >= 14 && n >= 20) {
        r.Confidence = "high";
    } else if (r.SpanDays >= 5 && n >= 8) {
        r.Confidence = "medium";
    } else {
        r.Confidence = "low";
    }
    // Growing free space gives a negative rate and also ends here, with Confidence set but
    // DaysLeft still -1.
    if (r.PerDay < kMinPerDay) return r;

    double days =
        free > full ? static_cast<double>(free - full) / static_cast<double>(r.PerDay) : 0;
    if (days > kMaxDaysLeft) return r;
    r.DaysLeft = days;
    r.FullAt = now + std::chrono::duration_cast<core::Time::duration>(
                         std::chrono::duration<double>(days * 86400));
    return r;
}

std::string When(double days) {
    // The limits fit the rounding: 13.5 days is already 2 weeks and 45 days is 2 months, so no
    // singular is needed.
    if (days < 3.5) return "within a few days";
    if (days < 13.5) return "in about " + std::to_string(std::lround(days)) + " days";
    if (days < 45) return "in about " + std::to_string(std::lround(days / 7)) + " weeks";
    return "in about " + std::to_string(std::lround(days / 30)) + " months";
}

}  // namespace forecast
