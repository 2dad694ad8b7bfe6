#include "search/store.h"

#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "core/gzstream.h"
#include "core/json.h"
#include "core/log.h"
#include "core/winpath.h"
#include "platform/bigfile.h"
#include "search/format.h"

namespace search {

namespace fs = std::filesystem;

namespace {

class gzipSink : public RecordSink {
  public:
    explicit gzipSink(core::GzipFileWriter& w) : w_(w) {}
    core::Status Write(std::string_view bytes) override { return w_.Write(bytes); }

  private:
    core::GzipFileWriter& w_;
};

class gzipSource : public RecordSource {
  public:
    explicit gzipSource(core::GzipFileReader& r) : r_(r) {}
    core::Result<size_t> Read(char* buf, size_t n) override { return r_.Read(buf, n); }

  private:
    core::GzipFileReader& r_;
};

// Removes a file, ignoring errors; whether it is gone.
bool removeQuietly(std::string_view path) {
    std::error_code ec;
    fs::remove(core::PathFromUtf8(path), ec);
    return !ec;
}

// A change log that lost changes (an append failed) has the whole index
// written at most this often.
constexpr auto kRetryBrokenLog = std::chrono::seconds(60);

// The key of a change among those the change log holds.
std::string heldKey(const Change& c) {
    return (c.Remove ? "1" : "0") + c.Path;
}

}  // namespace

core::Status writeRecordFile(std::string_view path,
                             const std::function<core::Status(RecordSink&)>& write) {
    std::error_code ec;
    fs::create_directories(core::PathFromUtf8(core::DirName(path)), ec);
    const std::string tmp = std::string(path) + ".tmp";
    auto w = core::GzipFileWriter::Create(tmp, 1);
    if (!w) return core::Fail(w.error());
    gzipSink sink(**w);
    auto wrote = write(sink);
    auto closed = (*w)->Close();
    // On the disk before it takes the old file's place: a power cut after
    // the rename must not leave an empty or partial file under the name.
    auto flushed = wrote && closed ? platform::FlushFile(tmp) : core::Status(core::Ok());
    if (!wrote || !closed || !flushed) {
        removeQuietly(tmp);
        return !wrote ? wrote : !closed ? closed : flushed;
    }
    fs::rename(core::PathFromUtf8(tmp), core::PathFromUtf8(path), ec);
    if (ec) {
        removeQuietly(tmp);
        return core::Fail("rename " + tmp + ": " + ec.message());
    }
    return core::Ok();
}

core::Status readRecordFile(std::string_view path,
                            const std::function<core::Status(RecordSource&)>& read) {
    auto r = core::GzipFileReader::Open(path);
    if (!r) return core::Fail(r.error());
    gzipSource source(**r);
    return read(source);
}

core::Json ToJson(const PartialStat& p) {
    core::Json j = core::Json::object();
    j["entries"] = p.Entries;
    j["done"] = p.Done;
    j["chunks"] = p.Chunks;
    j["started"] = core::RFC3339Nano(p.Started);
    j["saved"] = core::RFC3339Nano(p.Saved);
    return j;
}

std::optional<PartialStat> readPartial(std::string_view dir) {
    auto text = core::ReadFile(core::JoinPath(dir, kPartialStatFile));
    if (!text) return std::nullopt;
    auto j = core::ParseJson(*text);
    if (!j || !j->is_object()) return std::nullopt;
    PartialStat p;
    std::string started, saved;
    if (!core::ReadMember(*j, "entries", p.Entries) || !core::ReadMember(*j, "done", p.Done) ||
        !core::ReadMember(*j, "chunks", p.Chunks) || !core::ReadMember(*j, "started", started) ||
        !core::ReadMember(*j, "saved", saved)) {
        return std::nullopt;
    }
    if (p.Entries == 0) return std::nullopt;
    if (auto t = core::ParseRFC3339(started)) p.Started = *t;
    if (auto t = core::ParseRFC3339(saved)) p.Saved = *t;
    return p;
}

Store::Store(std::string dir, const core::Clock& clock) : dir_(std::move(dir)), clock_(clock) {}

std::string Store::path(std::string_view name) const {
    return core::JoinPath(dir_, name);
}

core::Status Store::save(const Index& x) {
    if (saveHook_) saveHook_();
    return writeRecordFile(path(kIndexFile), [&](RecordSink& out) { return WriteIndex(out, x); });
}

IndexPtr Store::Get() {
    {
        std::lock_guard lock(mu_);
        lastUsed_ = clock_.Now();
        if (idx_) return idx_;
    }
    bool fresh = false;
    IndexPtr got = load(fresh);
    if (!fresh) return got;
    drainQueue();
    return Peek();
}

IndexPtr Store::load(bool& fresh) {
    // No write replaces or removes the file while it is read, so a file
    // found damaged is the one set aside.
    std::lock_guard save(saveMu_);
    std::lock_guard lock(mu_);
    if (idx_) return idx_;  // loaded meanwhile
    Index x;
    auto st = readRecordFile(path(kIndexFile), [&](RecordSource& in) -> core::Status {
        auto read = ReadIndex(in);
        if (!read) return core::Fail(read.error());
        x = std::move(*read);
        return core::Ok();
    });
    if (!st) {
        if (st.error().Is(core::ErrDamagedGzip()) || st.error().Is(ErrDamagedRecord())) {
            core::Logf("file index: %s", st.error().Message().c_str());
            setAside();
        }
        return nullptr;
    }
    idx_ = std::make_shared<const Index>(std::move(x));
    fresh = true;
    return idx_;
}

// A damaged file would be read, and refused, at every later try: it goes
// aside once (replacing one set aside before), kept for a look, and the
// store answers "no index" until the next build.
void Store::setAside() {
    std::error_code ec;
    fs::rename(core::PathFromUtf8(path(kIndexFile)), core::PathFromUtf8(path(kDamagedFile)), ec);
    if (ec) core::Logf("file index: cannot set the damaged file aside: %s", ec.message().c_str());
}

IndexPtr Store::Peek() const {
    std::lock_guard lock(mu_);
    return idx_;
}

core::Status Store::Put(IndexPtr x) {
    uint64_t covered = 0;
    {
        std::lock_guard save(saveMu_);
        if (auto st = this->save(*x); !st) return st;
        {
            std::lock_guard log(logMu_);
            covered = log_.bytes;
        }
        std::lock_guard lock(mu_);
        idx_ = std::move(x);
        lastUsed_ = clock_.Now();
    }
    // The build is saved: the checkpoint it may resume from has served.
    clearPartial();
    resetLive(covered);
    return core::Ok();
}

void Store::Forget(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    // A record installed meanwhile (a load, a build, a live batch) gets the
    // tombstones too: the change is made again on it instead of dropped.
    for (;;) {
        IndexPtr from = Peek();
        if (!from) return;
        IndexPtr y = from->Forget(paths);
        if (forgetHook_) forgetHook_();
        {
            std::lock_guard lock(mu_);
            if (idx_ != from) continue;
            idx_ = y;
        }
        std::lock_guard save(saveMu_);
        if (Peek() == y) (void)this->save(*y);
        return;
    }
}

bool Store::Building(bool on) {
    std::lock_guard lock(mu_);
    if (on && building_) return false;
    building_ = on;
    return true;
}

bool Store::IsBuilding() const {
    std::lock_guard lock(mu_);
    return building_;
}

void Store::Release(std::chrono::nanoseconds idle) {
    auto idleNow = [&] {
        std::lock_guard lock(mu_);
        return idx_ && !building_ && clock_.Now() - lastUsed_ > idle;
    };
    if (!idleNow()) return;
    // Live changes reach the file before the index leaves memory (the
    // change log would bring them back too, at the cost of a longer load).
    Flush();
    std::lock_guard live(liveMu_);
    IndexPtr dropped;  // freed after the lock is given back
    {
        std::lock_guard lock(mu_);
        if (idx_ && !building_ && clock_.Now() - lastUsed_ > idle) dropped = std::move(idx_);
    }
    if (dropped) dropSpares();
}

core::Status Store::Clear() {
    IndexPtr dropped;
    {
        std::lock_guard lock(mu_);
        dropped = std::move(idx_);
    }
    clearPartial();
    std::lock_guard save(saveMu_);
    {
        std::lock_guard log(logMu_);
        removeQuietly(path(kChangeLogFile));
        removeQuietly(path(kDamagedFile));
        log_ = logState{};
        log_.read = true;
    }
    std::error_code ec;
    fs::remove(core::PathFromUtf8(path(kIndexFile)), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return core::Fail("remove " + path(kIndexFile) + ": " + ec.message());
    }
    return core::Ok();
}

// ---- the change log ----

std::vector<Change> Store::readLogLocked() {
    const std::string file = path(kChangeLogFile);
    auto bytes = core::ReadFile(file);
    ChangeLog log = DecodeChangeLog(bytes ? *bytes : std::string());
    log_.read = true;
    log_.held.clear();
    for (const auto& c : log.Changes) log_.held.insert(heldKey(c));
    log_.bytes = log.Good;
    if (bytes && log.Good != bytes->size()) {
        // A record cut short by a crash, or a damaged one, ends the log:
        // later appends must not follow it.
        core::Logf("file index: the change log ends in %llu damaged bytes",
                   static_cast<unsigned long long>(bytes->size() - log.Good));
        const bool kept = log.Good > 0
                              ? bool(core::WriteFileAtomic(file, bytes->substr(0, log.Good)))
                              : removeQuietly(file);
        if (!kept) log_.broken = true;
        log_.bytes = kept ? log.Good : bytes->size();
    }
    return std::move(log.Changes);
}

void Store::appendLogLocked(const std::vector<Change>& batch) {
    if (!log_.read) (void)readLogLocked();
    std::string more;
    if (log_.bytes == 0) more = ChangeLogHeader();
    const size_t header = more.size();
    for (const auto& c : batch) {
        if (log_.held.insert(heldKey(c)).second) EncodeChange(more, c);
    }
    if (more.size() == header) return;
    if (auto st = core::AppendFile(path(kChangeLogFile), more); !st) {
        core::Logf("file index: %s", st.error().Message().c_str());
        // Part of it may have reached the file: the next append reads the
        // log again and cuts that off first.
        log_.broken = true;
        log_.read = false;
        return;
    }
    log_.bytes += more.size();
}

void Store::cutLogLocked(uint64_t covered) {
    const std::string file = path(kChangeLogFile);
    if (covered >= log_.bytes) {
        removeQuietly(file);
        log_.bytes = 0;
        return;
    }
    if (covered == 0) return;
    // What came after the whole write began stays, behind a new header.
    auto bytes = core::ReadFile(file);
    if (!bytes || bytes->size() < log_.bytes) return;  // the log stays whole: no harm
    std::string rest(ChangeLogHeader());
    rest.append(*bytes, size_t(covered), size_t(log_.bytes - covered));
    if (core::WriteFileAtomic(file, rest)) log_.bytes = rest.size();
}

bool Store::wholeWriteDue() {
    std::lock_guard log(logMu_);
    return log_.bytes > kMaxChangeLogBytes ||
           (log_.broken && clock_.Now() - log_.tried > kRetryBrokenLog);
}

void Store::Flush() {
    std::lock_guard save(saveMu_);
    IndexPtr x;
    uint64_t covered = 0;
    bool wasBroken = false;
    {
        std::lock_guard log(logMu_);
        if (log_.bytes == 0 && !log_.broken) return;
        x = Peek();
        if (!x) return;
        covered = log_.bytes;
        wasBroken = log_.broken;
        // From here on a change is logged again even when the log holds it:
        // the part the file covers goes.
        log_.held.clear();
        log_.broken = false;
        log_.tried = clock_.Now();
    }
    const bool saved = bool(this->save(*x));
    std::lock_guard log(logMu_);
    if (!saved) {
        log_.broken = log_.broken || wasBroken;
        return;
    }
    cutLogLocked(covered);
}

core::Time Store::LastLiveChange() const {
    return core::FromUnixNanos(lastLive_.load());
}

std::optional<PartialStat> Store::PartialInfo() const {
    return readPartial(dir_);
}

void Store::clearPartial() const {
    removeQuietly(path(kPartialFile));
    removeQuietly(path(kPartialStatFile));
}

}  // namespace search
