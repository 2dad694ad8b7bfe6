// The one owner of the loaded index and of its file "index.gob.gz" in the
// store's folder: loads it on demand, replaces it after a build, marks
// removed paths, drops it from memory when idle and deletes it on request.
// Lock order: liveMu, then saveMu, then mu.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/timeutil.h"
#include "search/index.h"

namespace search {

inline constexpr std::string_view kIndexFile = "index.gob.gz";
// Where a damaged index file is set aside, so that it is read only once.
inline constexpr std::string_view kDamagedFile = "index.gob.gz.damaged";
inline constexpr std::string_view kPartialFile = "index.partial.gob.gz";
inline constexpr std::string_view kPartialStatFile = "index.partial.json";

// The statistics of an unfinished build's checkpoint.
struct PartialStat {
    int64_t Entries = 0;
    int64_t Done = 0;
    int64_t Chunks = 0;
    core::Time Started{};
    core::Time Saved{};
};
core::Json ToJson(const PartialStat& p);

// The checkpoint statistics in dir, or nothing when the file cannot be read,
// does not parse or records no entry.
std::optional<PartialStat> readPartial(std::string_view dir);

// One live file-system event.
struct Change {
    std::string Path;
    bool Remove = false;
};

class Store {
  public:
    explicit Store(std::string dir, const core::Clock& clock = core::SystemClock());
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& Dir() const { return dir_; }

    // The loaded index, read from the file when none is loaded; nothing when
    // there is no acceptable file (a damaged one is set aside). Marks the
    // store as used now.
    IndexPtr Get();
    // The loaded index, without reading the file or marking a use.
    IndexPtr Peek() const;
    // Writes x to the file, then makes it the loaded index and removes the
    // build's checkpoint, which x supersedes; on a write error nothing else
    // changes.
    core::Status Put(IndexPtr x);
    // Marks the paths gone in the loaded index and writes the file (a write
    // error is ignored). Nothing happens when no index is loaded.
    void Forget(const std::vector<std::string>& paths);
    // The build flag as a try-lock: on = true fails when a build runs.
    bool Building(bool on);
    bool IsBuilding() const;
    // Drops the loaded index when no build runs and it has not been used
    // for longer than idle; the file stays.
    void Release(std::chrono::nanoseconds idle);
    // Drops the loaded index and removes the checkpoint, the index file and
    // a damaged file set aside.
    core::Status Clear();
    std::optional<PartialStat> PartialInfo() const;
    // Removes both checkpoint files, ignoring every error.
    void clearPartial() const;

    // Live editing between builds. Apply edits a copy of the loaded index
    // with a batch of changes and installs it when it changed anything (true);
    // while no index is loaded the batch waits in a queue, applied after the
    // next load. Applied changes are written at most every 60 s, and by Flush.
    bool Apply(const core::Context& ctx, const std::vector<Change>& changes);
    // Writes the index file when applied changes wait to be written.
    void Flush();
    // When the last batch was applied; the zero time before the first.
    core::Time LastLiveChange();

    // For tests: the most entries a new folder's walk adds (50,000).
    void SetTreeLimitForTests(int limit) { treeLimit_ = limit; }

    // For tests: runs in Forget between making the new record and
    // installing it.
    void SetForgetHookForTests(std::function<void()> hook) { forgetHook_ = std::move(hook); }

  private:
    std::string path(std::string_view name) const;
    // Reads the index file and installs it (fresh: it was read now); a
    // damaged file is set aside.
    IndexPtr load(bool& fresh);
    void setAside();
    // The queued live changes applied after a fresh load.
    void drainQueue();
    // The live state after a build replaced the index.
    void resetLive();
    // Writes the index file; the caller holds saveMu.
    core::Status save(const Index& x);
    // The parts of the live work that run holding liveMu.
    bool applyLocked(const core::Context& ctx, const IndexPtr& x, const std::vector<Change>& batch);
    void flushLocked();
    // Frees the kept columns; the caller holds liveMu.
    void dropSpares();

    // The live state, guarded by liveMu.
    struct liveState {
        int64_t applied = 0;        // changes applied since the file was written
        bool everSaved = false;     // whether saved holds a time
        core::Time saved{};         // the last write of applied changes
        core::Time last{};          // the last applied batch
        std::vector<Change> queue;  // waiting while no index is loaded
        bool stale = false;         // the queue overflowed since the last build
        // Folders added on the way to a changed path and not walked yet.
        std::unordered_set<int32_t> bare;
        // The columns of the record the last batch replaced, when nothing
        // else held it: the next batch copies into their memory, whose pages
        // are already in place (a fresh allocation of tens of megabytes
        // costs far more than the copy).
        Int64Column spareSize, spareMod;
        std::vector<bool> spareGone;
    };

    const std::string dir_;
    const core::Clock& clock_;

    std::mutex liveMu_;
    std::mutex saveMu_;
    mutable std::mutex mu_;
    IndexPtr idx_;
    core::Time lastUsed_{};
    bool building_ = false;
    std::function<void()> forgetHook_;
    liveState live_;
    int treeLimit_ = 50'000;
};

// Writes a gzip file (level 1) through "<path>.tmp" and a rename, making
// the folder first; on any failure the temporary file goes and the first
// error of writing, ending the stream and closing the file is returned.
class RecordSink;
core::Status writeRecordFile(std::string_view path,
                             const std::function<core::Status(RecordSink&)>& write);
class RecordSource;
// Opens a gzip file and hands its inflated bytes to read.
core::Status readRecordFile(std::string_view path,
                            const std::function<core::Status(RecordSource&)>& read);

}  // namespace search
