// When a drive will be full: a trend through its free-space samples (the
// Theil–Sen slope, which a few odd samples cannot pull), and the wording of
// the time left. The record of folder sizes is growth.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/timeutil.h"

namespace forecast {

// One free-space observation.
struct Sample {
    core::Time T;
    int64_t Free = 0;
};

// The outcome of Estimate.
struct Result {
    int64_t PerDay = 0;               // bytes a day the free space shrinks (negative: it grows)
    double DaysLeft = -1;             // days until the "full" level; -1 when not filling
    core::Time FullAt{};              // the zero time when not filling
    std::string Confidence = "none";  // "none", "low", "medium" or "high"
    int Samples = 0;                  // samples of the window used
    double SpanDays = 0;              // first to last sample of that window; 0 for "none"

    bool Filling() const { return Confidence != "none" && DaysLeft >= 0; }
};

// Below this many bytes a day a drive counts as steady.
inline constexpr int64_t kMinPerDay = 20LL * 1024 * 1024;
// Further away than this a drive counts as not filling.
inline constexpr double kMaxDaysLeft = 3650;

// The clock behind every "now" of this package; tests set their own
// (nullptr: the system's).
const core::Clock& clock();
void SetClockForTests(const core::Clock* c);

// now moved back n calendar days in local time.
core::Time daysBack(core::Time now, int n);
// The samples at or after now moved back days calendar days (30 when days
// is 0 or less), oldest first.
std::vector<Sample> Window(const std::vector<Sample>& samples, int days, core::Time now);
// The 30-day window when it holds 4 samples spanning 36 hours, else the
// 120-day window whatever it holds.
std::vector<Sample> windowSamples(const std::vector<Sample>& samples, core::Time now);
// The median of every pairwise slope, in bytes a second; 0 when no pair has
// a time difference.
double theilSen(const std::vector<Sample>& window);
// The middle of values (the mean of the two middle ones for an even count);
// 0 for none. Reorders values.
double median(std::vector<double>& values);

// The trend of samples towards full, with free the drive's free bytes now.
Result Estimate(const std::vector<Sample>& samples, int64_t free, int64_t full);
Result estimateAt(const std::vector<Sample>& samples, int64_t free, int64_t full, core::Time now);

// "within a few days", "in about 5 days", "in about 3 weeks", "in about 4
// months".
std::string When(double days);

}  // namespace forecast
