// The monitor history: how the PC was used while the program was sampling.
// Every sample goes into an open 30-second bucket, whose finished records
// stay in memory for an hour, and an open 5-minute bucket, whose finished
// record is appended as one JSON line to a file per local day
// ("monitor\2006-01-02.jsonl"); files older than 31 days are removed. A query
// averages the records of a named range into chart points and ranks the
// apps by their average processor and memory use.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "activity/sampler.h"
#include "core/error.h"
#include "core/json.h"
#include "core/timeutil.h"
#include "platform/metrics.h"

namespace activity {

// One app in a bucket: its processor percent and private bytes averaged over
// all the bucket's samples (0 for those it was absent from).
struct AppUse {
    std::string Key;   // "k"
    std::string Name;  // "n": as the bucket first saw it
    double CPU = 0;    // "c"
    double Mem = 0;    // "m"
};

// One bucket; one line of a day file.
struct Record {
    int64_t T = 0;  // the bucket's start, Unix seconds
    int N = 0;      // samples in it
    double CPU = 0;
    double Mem = 0;                                   // mean bytes in use
    double MemTotal = 0;                              // "memT": at the bucket's last sample
    double DiskR = 0, DiskW = 0, NetD = 0, NetU = 0;  // mean bytes per second
    std::vector<AppUse> Apps;                         // left out when empty
};

// {"t","n","cpu","mem","memT","dr","dw","nd","nu","apps"}.
core::Json ToJson(const AppUse& a);
core::Json ToJson(const Record& r);
core::Status FromJson(const core::Json& j, AppUse& a);
core::Status FromJson(const core::Json& j, Record& r);

// One chart point: the weighted mean of the records in one step.
struct Point {
    int64_t T = 0;
    double CPU = 0, Mem = 0, DiskR = 0, DiskW = 0, NetD = 0, NetU = 0;
};

// One app ranked over a range.
struct TopApp {
    std::string Key, Name;
    double CPU = 0, Mem = 0;  // averages over the range
    double MemPeak = 0;       // the highest bucket average of its memory
};

// The answer to a query.
struct Result {
    std::string Range;
    int64_t From = 0, To = 0, Step = 0;
    double MemTotal = 0;          // from the latest record that has one
    int64_t Recorded = 0;         // minutes of sampling, 5 seconds per sample
    std::vector<Point> Points;    // oldest first; null when none
    std::vector<TopApp> CPUApps;  // at most 8; null when none
    std::vector<TopApp> MemApps;
};
core::Json ToJson(const Point& p);
core::Json ToJson(const TopApp& a);
core::Json ToJson(const Result& r);

// "unknown range".
const core::Error& ErrUnknownRange();

// The records of one day file in order; lines that do not decode are
// skipped, and a line over 4 MiB ends the reading.
std::vector<Record> readDay(std::string_view path);

class History {
  public:
    // The day files live in dir, which the caller makes.
    explicit History(std::string dir);

    // Adds one sample; sys may be null.
    void Add(core::Time t, const platform::Metrics* sys, const std::vector<App>& apps);
    // Writes the open 5-minute bucket.
    void Flush();
    // The range "1h", "24h", "7d" or "30d" as seen at now.
    core::Result<Result> Query(std::string_view range, core::Time now) const;

    // An open bucket: sums, except MemTotal, which holds the latest value.
    struct acc {
        Record rec;
        std::vector<AppUse> apps;
        std::unordered_map<std::string, size_t> at;
        void add(const platform::Metrics* sys, const std::vector<App>& list);
        // The means; with keep above 0 only the apps among the first keep by
        // processor or the first keep by memory.
        Record finish(size_t keep) const;
    };

  private:
    void flushLocked();
    void pruneLocked(core::Time now);

    mutable std::mutex mu_;
    std::string dir_;
    std::optional<acc> cur_;   // the 5-minute bucket
    std::optional<acc> fcur_;  // the 30-second bucket
    std::vector<Record> fine_;
};

}  // namespace activity
