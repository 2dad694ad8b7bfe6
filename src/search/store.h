// The one owner of the loaded index and of its files in the store's folder
// ("index.gob.gz" and the change log "index.changes"): loads it on demand,
// replaces it after a build, marks removed paths, keeps live changes, drops
// it from memory when idle and deletes it on request.
// Lock order: liveMu, then saveMu, then logMu, then mu.
#pragma once

#include <atomic>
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
#include "search/format.h"
#include "search/index.h"

namespace search {

inline constexpr std::string_view kIndexFile = "index.gob.gz";
// Where a damaged index file is set aside, so that it is read only once.
inline constexpr std::string_view kDamagedFile = "index.gob.gz.damaged";
inline constexpr std::string_view kChangeLogFile = "index.changes";
// The change log's length at which live editing writes the whole index
// (some 40,000 paths, looked at again in a few seconds at the next load).
inline constexpr uint64_t kMaxChangeLogBytes = 4 << 20;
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

class Store {
  public:
    explicit Store(std::string dir, const core::Clock& clock = core::SystemClock());
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& Dir() const { return dir_; }

    // The loaded index, read from the file when none is loaded (with the
    // changes of the change log and the queue applied); nothing when there
    // is no acceptable file (a damaged one is set aside). Marks the store as
    // used now.
    IndexPtr Get();
    // The loaded index, without reading the file or marking a use.
    IndexPtr Peek() const;
    // Writes x to the file, then makes it the loaded index and removes the
    // build's checkpoint and the change log, which x supersedes; on a write
    // error nothing else changes.
    core::Status Put(IndexPtr x);
    // Marks the paths gone in the loaded index and writes the file (a write
    // error is ignored). Nothing happens when no index is loaded.
    void Forget(const std::vector<std::string>& paths);
    // The build flag as a try-lock: on = true fails when a build runs.
    bool Building(bool on);
    bool IsBuilding() const;
    // Drops the loaded index when no build runs and it has not been used
    // for longer than idle, writing the file first when live changes wait.
    void Release(std::chrono::nanoseconds idle);
    // Drops the loaded index and removes the checkpoint, the index file, the
    // change log and a damaged file set aside.
    core::Status Clear();
    std::optional<PartialStat> PartialInfo() const;
    // Removes both checkpoint files, ignoring every error.
    void clearPartial() const;

    // Live editing between builds. Apply edits a copy of the loaded index
    // with a batch of changes and installs it when it changed anything (true);
    // while no index is loaded the batch waits in a queue, applied after the
    // next load. An applied batch is appended to the change log; the whole
    // file is written only by Flush, by Release and when the log grows past
    // kMaxChangeLogBytes.
    bool Apply(const core::Context& ctx, const std::vector<Change>& changes);
    // Writes the whole index file when live changes wait in the change log
    // (or in memory only), then drops what the file now holds from the log.
    // Nothing waits on it but other writes of the file.
    void Flush();
    // When the last batch was applied; the zero time before the first. Never
    // waits.
    core::Time LastLiveChange() const;

    // For tests: the most entries a new folder's walk adds (50,000).
    void SetTreeLimitForTests(int limit) { treeLimit_ = limit; }

    // For tests: runs in Forget between making the new record and
    // installing it.
    void SetForgetHookForTests(std::function<void()> hook) { forgetHook_ = std::move(hook); }
    // For tests: runs at the start of every write of the index file.
    void SetSaveHookForTests(std::function<void()> hook) { saveHook_ = std::move(hook); }

  private:
    std::string path(std::string_view name) const;
    // Reads the index file and installs it (fresh: it was read now); a
    // damaged file is set aside.
    IndexPtr load(bool& fresh);
    void setAside();
    // The changes of the change log and of the queue, applied after a fresh
    // load.
    void drainQueue();
    // The live state after a build replaced the index; covered: the bytes
    // of the change log written before the build was installed.
    void resetLive(uint64_t covered);
    // Writes the index file; the caller holds saveMu.
    core::Status save(const Index& x);
    // The parts of the live work that run holding liveMu.
    bool applyLocked(const core::Context& ctx, const IndexPtr& x, const std::vector<Change>& batch);
    // Frees the kept columns; the caller holds liveMu.
    void dropSpares();

    // The change log's parts; the caller holds logMu.
    std::vector<Change> readLogLocked();
    void appendLogLocked(const std::vector<Change>& batch);
    // Drops the first covered bytes of the log (the index file holds them).
    void cutLogLocked(uint64_t covered);
    bool wholeWriteDue();

    // The live state, guarded by liveMu.
    struct liveState {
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

    // The change log, guarded by logMu.
    struct logState {
        bool read = false;    // the file is as bytes says (read, emptied or appended to)
        uint64_t bytes = 0;   // its length: the header and whole records
        bool broken = false;  // an append failed: memory holds changes no file has
        core::Time tried{};   // the last whole write for a broken log
        // The changes the log holds since the last whole write began.
        std::unordered_set<std::string> held;
    };

    const std::string dir_;
    const core::Clock& clock_;

    std::mutex liveMu_;
    std::mutex saveMu_;
    std::mutex logMu_;
    mutable std::mutex mu_;
    IndexPtr idx_;
    core::Time lastUsed_{};
    bool building_ = false;
    std::function<void()> forgetHook_;
    std::function<void()> saveHook_;
    liveState live_;
    logState log_;
    std::atomic<int64_t> lastLive_{0};  // Unix nanoseconds of the last batch; 0: none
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
