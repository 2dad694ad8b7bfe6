// The record a move keeps in the data folder while it runs, and what the
// next start does with the record of a move that was cut off: the record
// itself ("move-journal.json", written whole and replaced at each change of
// phase) and the log of what the move made ("move-journal.log", one line
// appended per folder or file once it exists, and once more per file whose
// copy was verified).
#include <charconv>
#include <chrono>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "core/winpath.h"
#include "jobs/jobs.h"
#include "modules/relocate.h"
#include "platform/bigfile.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"

namespace modules {

namespace {

constexpr std::string_view kRecordName = "move-journal.json";
constexpr std::string_view kLogName = "move-journal.log";
// The log reaches the disk at least this often, so a power cut loses at
// most the last moment's lines (the program's own end loses none).
constexpr auto kFlushEvery = std::chrono::seconds(1);

std::string recordPath() {
    return core::JoinPath(platform::AppDir(), kRecordName);
}
std::string logPath() {
    return core::JoinPath(platform::AppDir(), kLogName);
}

// One line of the log: "d\t<folder>", "f\t<file>", or "w\t<length>\t<time
// in Unix nanoseconds>\t<file>" for a file whose copy was verified. Paths
// come last: Windows names hold no tab or line break.
std::string logLine(const relocMade& m) {
    if (m.dir) return "d\t" + m.path + "\n";
    if (!m.whole) return "f\t" + m.path + "\n";
    return core::Format("w\t%lld\t%lld\t", static_cast<long long>(m.size),
                        static_cast<long long>(core::UnixNanos(m.mod))) +
           m.path + "\n";
}

// Keeps one entry per path, in the order first made; a later line about a
// path (its copy verified) updates it.
void noteMade(std::vector<relocMade>& made, const relocMade& m) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        if (it->path == m.path) {
            *it = m;
            return;
        }
    }
    made.push_back(m);
}

std::optional<int64_t> number(std::string_view text) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

std::optional<relocMade> parseLine(std::string_view line) {
    auto fields = core::Split(line, "\t");
    if (fields.size() == 2 && (fields[0] == "d" || fields[0] == "f")) {
        return relocMade{.path = fields[1], .dir = fields[0] == "d"};
    }
    if (fields.size() == 4 && fields[0] == "w") {
        auto size = number(fields[1]);
        auto nanos = number(fields[2]);
        if (!size || !nanos) return std::nullopt;
        return relocMade{
            .path = fields[3], .whole = true, .size = *size, .mod = core::FromUnixNanos(*nanos)};
    }
    return std::nullopt;
}

// What the log says the move made; a line cut short by the end of the
// program is passed over.
std::vector<relocMade> readLog() {
    std::vector<relocMade> made;
    auto text = core::ReadFile(logPath());
    if (!text) return made;
    for (const auto& line : core::Split(*text, "\n")) {
        if (auto m = parseLine(line)) noteMade(made, *m);
    }
    return made;
}

core::Status writeRecord(std::string_view title, std::string_view source, std::string_view dest,
                         std::string_view phase) {
    core::Json j{{"title", title}, {"source", source}, {"dest", dest}, {"phase", phase}};
    return core::WriteFileAtomic(recordPath(), core::EncodeJsonIndent(j));
}

void removeRecord() {
    (void)platform::RemoveFile(logPath());
    (void)platform::RemoveFile(recordPath());
}

// Whether the move got as far as setting the new place: from then on both
// copies stay.
bool pastTheCopy(std::string_view phase) {
    return phase == relocPhaseSwitching || phase == relocPhaseSwitched;
}

std::string recoveryMessage(const RelocRecovery& r, std::string_view source) {
    const char* title = r.Title.c_str();
    const char* dest = r.Dest.c_str();
    if (r.Phase == relocPhaseSwitched) {
        return core::Format(
            "The move of %s to %s was done, but it was cut off while the old copies were being "
            "removed; what is left of them in %s was kept.",
            title, dest, std::string(source).c_str());
    }
    if (r.Phase == relocPhaseSwitching) {
        return core::Format(
            "The move of %s to %s was cut off while the new place was being set; both copies "
            "were kept. Check which one is in use before removing the other.",
            title, dest);
    }
    std::string text = core::Format(
        "The move of %s to %s was cut off; the partial copy there was removed and %s is "
        "unchanged.",
        title, dest, title);
    if (!r.Left.empty()) {
        text += core::Format(" %d file(s) it had made there could not be removed.",
                             static_cast<int>(r.Left.size()));
    }
    return text;
}

}  // namespace

// The open log; lines go out as they come and reach the disk now and then.
struct relocJournal::Log {
    platform::BigFile file;
    std::chrono::steady_clock::time_point flushed = std::chrono::steady_clock::now();

    core::Status Append(const std::string& line) {
        if (auto st = file.Write(line); !st) return st;
        const auto now = std::chrono::steady_clock::now();
        if (now - flushed < kFlushEvery) return core::Ok();
        flushed = now;
        return file.Flush();
    }
};

relocJournal::relocJournal(std::string title, std::string source, std::string dest,
                           std::unique_ptr<Log> log)
    : title_(std::move(title)),
      source_(std::move(source)),
      dest_(std::move(dest)),
      log_(std::move(log)) {}

relocJournal::~relocJournal() = default;

core::Result<std::shared_ptr<relocJournal>> relocJournal::Begin(std::string_view title,
                                                                std::string_view source,
                                                                std::string_view dest) {
    if (relocCutOff()) {
        return core::Fail(
            "an earlier move was cut off and is not finished yet; restart Velmarind to finish it, "
            "then try again");
    }
    auto fail = [](const core::Error& err) {
        return core::Fail(core::Error::WithCause(
            core::Format("could not keep the record of the move in %s: %s. Nothing was moved",
                         platform::AppDir().c_str(), err.Message().c_str()),
            err));
    };
    auto file = platform::BigFile::CreateOrTruncate(logPath());
    if (!file) return fail(file.error());
    auto log = std::make_unique<Log>(Log{std::move(*file)});
    if (auto st = log->file.Flush(); !st) return fail(st.error());
    if (auto st = writeRecord(title, source, dest, relocPhaseCopying); !st) {
        (void)log->file.Close();
        removeRecord();
        return fail(st.error());
    }
    return std::shared_ptr<relocJournal>(new relocJournal(std::string(title), std::string(source),
                                                          std::string(dest), std::move(log)));
}

core::Status relocJournal::Record(const relocMade& made) {
    // Known here first: a rollback takes it away even when the log cannot.
    noteMade(made_, made);
    if (!log_) return core::Ok();
    return log_->Append(logLine(made));
}

core::Status relocJournal::Phase(std::string_view phase) {
    if (log_) {
        if (auto st = log_->file.Flush(); !st) return st;
    }
    return writeRecord(title_, source_, dest_, phase);
}

void relocJournal::End() {
    if (!log_) return;
    (void)log_->file.Close();
    log_.reset();
    removeRecord();
}

bool relocCutOff() {
    return platform::Lstat(recordPath()).has_value();
}

core::Json ToJson(const RelocRecovery& r) {
    core::Json j = core::Json::object();
    j["title"] = r.Title;
    j["dest"] = r.Dest;
    j["phase"] = r.Phase;
    j["removed"] = r.Removed;
    core::PutList(j, "left", r.Left, core::EmptyAs::Omit);
    j["message"] = r.Message;
    return j;
}

std::optional<RelocRecovery> RecoverMove(const core::Context&, jobs::Job& job, fsx::Guard& guard) {
    if (!relocCutOff()) return std::nullopt;
    RelocRecovery r;
    std::string source;
    auto text = core::ReadFile(recordPath());
    auto record = text ? core::ParseJson(*text) : core::Result<core::Json>(core::Fail(""));
    if (record) {
        (void)core::ReadMember(*record, "title", r.Title);
        (void)core::ReadMember(*record, "source", source);
        (void)core::ReadMember(*record, "dest", r.Dest);
        (void)core::ReadMember(*record, "phase", r.Phase);
    }
    if (!record || r.Dest.empty()) {
        removeRecord();
        r.Message = "The record of a move that was cut off could not be read; it was removed.";
        return r;
    }
    if (!pastTheCopy(r.Phase)) {
        job.SetPhase("Removing the partial copy at " + r.Dest);
        auto undone = relocUndo(guard, readLog());
        r.Removed = undone.removed;
        r.Left = std::move(undone.left);
    }
    r.Message = recoveryMessage(r, source);
    removeRecord();
    return r;
}

}  // namespace modules
