// The pack's life: its install record, the single-flight install from the
// signed list, the "wanted" marker, and removal.
#include <filesystem>
#include <mutex>
#include <thread>

#include "ai/ai.h"
#include "ai/pack.h"
#include "core/files.h"
#include "core/timeutil.h"
#include "core/winpath.h"
#include "fsx/remove.h"
#include "platform/paths.h"

namespace ai {

namespace {

constexpr int kJsonIndent = 1;
// The pretend install reports ten steps of 64 MiB, 640 MiB in all, with 50 ms after each, so it
// lasts about half a second. This size appears only in the record.
constexpr int64_t kFakeSize = 1LL << 30;
constexpr int64_t kFakeStep = 64LL << 20;
constexpr auto kFakePause = std::chrono::milliseconds(50);

// Tried, never waited for: a second install fails at once. Remove holds it
// too, so neither can undo the other halfway.
std::mutex& installMu() {
    static std::mutex mu;
    return mu;
}

std::string inDir(std::string_view name) {
    return core::JoinPath(Dir(), name);
}

bool isRegularFile(std::string_view path) {
    // The error-code form does not throw: a path that cannot be examined counts as no regular
    // file.
    std::error_code ec;
    return std::filesystem::is_regular_file(core::PathFromUtf8(path), ec);
}

// Removes a folder of the ai folder with everything in it, never following
// a link inside it.
core::Status removeAll(std::string_view path) {
    auto [_, st] = fsx::RemoveTree(core::Context::Background(), path, false);
    if (!st) return st;
    std::error_code ec;
    // A removal reported as done is still checked on disk, since callers need the name itself to
    // be free.
    if (std::filesystem::exists(core::PathFromUtf8(path), ec)) {
        return core::Fail("could not remove " + std::string(path));
    }
    return core::Ok();
}

core::Status makeDir(std::string_view path) {
    std::error_code ec;
    std::filesystem::create_directories(core::PathFromUtf8(path), ec);
    // Only ec decides: create_directories also returns false when the folder is already there,
    // which is fine here.
    if (ec) return core::Fail("cannot create " + std::string(path) + ": " + ec.message());
    return core::Ok();
}

Installed fakeRecord() {
    return {"test", "fake", "fake", kFakeSize, core::RFC3339(core::SystemClock().Now())};
}

core::Result<Installed> fakeInstall(const Progress& progress) {
    for (int i = 1; i <= 10; ++i) {
        if (progress) progress(i * kFakeStep, 10 * kFakeStep, "lfm3-1.7b.gguf");
        std::this_thread::sleep_for(kFakePause);
    }
    return fakeRecord();
}

// Every file of the list in "download", fetched unless already there whole.
core::Status fetchAll(const core::Context& ctx, const Manifest& m, const std::string& dl,
                      const Progress& progress) {
    const int64_t total = m.Total();
    int64_t done = 0;
    for (const auto& f : m.Files) {
        const std::string path = core::JoinPath(dl, f.Name);
        // A file that cannot be read is treated like one that does not match: it is downloaded
        // again instead of failing the install.
        auto have = fileMatches(path, f);
        if (!have || !*have) {
            // Turns bytes of this file into bytes of the whole pack. With files of 100 and 300
            // bytes, 50 bytes into the second gives 100 + 50 of 400.
            auto got = [&](int64_t bytes) {
                if (progress) progress(done + bytes, total, f.Name);
            };
            if (auto st = download(ctx, f, path, got); !st) return st;
        }
        // Counted for files that were already there too. Those make no progress call of their own,
        // so the next report jumps ahead by their size.
        done += f.Size;
    }
    return core::Ok();
}

// "staging" built afresh: the runtime unpacked, the model files moved in.
core::Status stage(const Manifest& m, const std::string& dl, const std::string& staging) {
    (void)removeAll(staging);
    if (auto st = makeDir(staging); !st) return st;
    const std::string runtime = core::JoinPath(staging, "runtime");
    const std::string models = core::JoinPath(staging, "models");
    for (const auto& f : m.Files) {
        const std::string from = core::JoinPath(dl, f.Name);
        // The archive itself stays in "download"; only its contents reach "staging".
        if (f.Unzip) {
            if (auto st = unzipTo(from, runtime); !st) {
                return core::Fail(core::Error::Wrap("unpacking " + f.Name, st.error()));
            }
            continue;
        }
        if (auto st = makeDir(models); !st) return st;
        std::error_code ec;
        // Both folders lie in the ai folder, so a large model is moved by name and needs no second
        // copy on the disk.
        std::filesystem::rename(core::PathFromUtf8(from),
                                core::PathFromUtf8(core::JoinPath(models, f.Name)), ec);
        if (ec) return core::Fail("cannot move " + f.Name + " into place: " + ec.message());
    }
    // Checked while the pack is still in "staging": a list or archive without a usable server
    // fails here, before swapIn touches the installed pack.
    auto server = serverIn(runtime, m.Server);
    if (!server || !isRegularFile(*server)) return core::Fail("the runtime has no " + m.Server);
    return core::Ok();
}

// The staged pack in place of the installed one, with no file of the old
// pack in use.
core::Status swapIn(const std::string& staging) {
    // Takes srvMu while Install holds the install lock, which is the order server.cpp requires. A
    // server start in progress gives up too, so this does not wait out its whole limit.
    StopServer();
    const std::string pack = inDir("pack");
    (void)removeAll(pack);
    std::error_code ec;
    // Until this succeeds, a record left by the old pack points at files that are gone, and Status
    // answers "not installed".
    std::filesystem::rename(core::PathFromUtf8(staging), core::PathFromUtf8(pack), ec);
    if (ec) return core::Fail("cannot put the AI pack in place: " + ec.message());
    return core::Ok();
}

core::Result<Installed> writeRecord(const Manifest& m) {
    const std::string pack = inDir("pack");
    Installed rec;
    rec.Version = m.Version;
    // The record holds full paths, so they are built from "pack", not from "staging", whose name
    // is gone after the swap. The result is used unchecked because stage has already accepted the
    // same m.Server.
    rec.Server = *serverIn(core::JoinPath(pack, "runtime"), m.Server);
    rec.Model = core::JoinPath({pack, "models", m.Model});
    rec.Size = m.Total();
    rec.Date = core::RFC3339(core::SystemClock().Now());
    auto text = core::EncodeJsonIndent(ToJson(rec), kJsonIndent);
    if (auto st = core::WriteFileAtomic(inDir("installed.json"), text); !st) {
        return core::Fail(st.error());
    }
    return rec;
}

core::Result<Installed> installFromList(const core::Context& ctx, const Progress& progress) {
    auto m = FetchManifest(ctx);
    if (!m) return core::Fail(m.error());
    const std::string dl = inDir("download");
    if (auto st = makeDir(dl); !st) return core::Fail(st.error());
    // A failure here leaves "download" in place, so the next install can reuse whole files and
    // resume a partial one.
    if (auto st = fetchAll(ctx, *m, dl, progress); !st) return core::Fail(st.error());
    const std::string staging = inDir("staging");
    if (auto st = stage(*m, dl, staging); !st) return core::Fail(st.error());
    if (auto st = swapIn(staging); !st) return core::Fail(st.error());
    (void)removeAll(dl);
    // Written after the swap, because the record names files that exist only once the pack is in
    // place.
    auto rec = writeRecord(*m);
    if (!rec) return rec;
    std::error_code ec;
    // The marker goes last: a failure in any earlier step leaves it, and the request survives for
    // the next start. Failing to delete it does no harm, as Wanted also asks Status.
    std::filesystem::remove(core::PathFromUtf8(inDir("wanted")), ec);
    return rec;
}

}  // namespace

core::Status FromJson(const core::Json& j, Installed& i) {
    if (!j.is_object()) return core::Fail("expected an object");
    for (auto [name, field] : {std::pair{"version", &i.Version},
                               {"server", &i.Server},
                               {"model", &i.Model},
                               {"date", &i.Date}}) {
        // Stops at the first member that fails, with the earlier ones already stored in i, so a
        // caller must discard i on failure.
        if (auto st = core::ReadMember(j, name, *field); !st) return st;
    }
    return core::ReadMember(j, "size", i.Size);
}

core::Json ToJson(const Installed& i) {
    return {{"version", i.Version},
            {"server", i.Server},
            {"model", i.Model},
            {"size", i.Size},
            {"date", i.Date}};
}

bool fakeAI() {
    return platform::Getenv("VELMARIND_FAKE_AI").value_or("") == "1";
}

// Takes no lock, so it can run during an install. A missing, unreadable or malformed record all
// give the same answer: nothing.
std::optional<Installed> Status() {
    if (fakeAI()) return fakeRecord();
    auto text = core::ReadFile(inDir("installed.json"));
    if (!text) return std::nullopt;
    auto parsed = core::ParseJson(*text);
    Installed rec;
    if (!parsed || !FromJson(*parsed, rec)) return std::nullopt;
    if (!isRegularFile(rec.Server) || !isRegularFile(rec.Model)) return std::nullopt;
    return rec;
}

core::Result<Installed> Install(const core::Context& ctx, const Progress& progress) {
    std::unique_lock lock(installMu(), std::try_to_lock);
    if (!lock) return core::Fail(ErrInstalling());
    // Chosen after the lock is taken, so a second install is refused in the fake as well. The fake
    // does not look at ctx.
    if (fakeAI()) return fakeInstall(progress);
    return installFromList(ctx, progress);
}

core::Status Remove() {
    std::unique_lock lock(installMu(), std::try_to_lock);
    if (!lock) {
        return core::Fail(
            "the AI pack is being installed; cancel the download or wait for it to "
            "finish, then remove it");
    }
    // The install lock is held until the folder is gone, so no install can start in between.
    // "download" and "wanted" go with it, which also drops a pending request.
    StopServer();
    return removeAll(Dir());
}

void MarkWanted() {
    // Dir only names the folder, and before a first install it may not exist. The time written is
    // for information: Wanted tests only that the file is there.
    if (!makeDir(Dir())) return;
    (void)core::WriteFile(inDir("wanted"), core::RFC3339(core::SystemClock().Now()));
}

bool Wanted() {
    std::error_code ec;
    // The marker is tested first, so the record is read only when there is one. With the fake on,
    // Status always has a record and this is false.
    return std::filesystem::exists(core::PathFromUtf8(inDir("wanted")), ec) && !Status();
}

}  // namespace ai
