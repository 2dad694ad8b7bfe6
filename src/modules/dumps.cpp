// The module "dumps": finding large SQL dumps, proving copies identical and
// consolidating dumps into one compressed folder.
#include "modules/dumps.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "modules/devservers.h"
#include "modules/duplicates.h"
#include "modules/features.h"
#include "modules/names.h"
#include "modules/registry.h"
#include "platform/compress.h"
#include "platform/crypto.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"
#include "platform/recycle.h"
#include "platform/remove.h"

namespace modules {

namespace {

// Finds large dump files, proves which of them are byte-identical, and turns the result into
// report items; on request it gathers chosen dumps in one folder and compresses them there. A scan
// runs from ScanDumps through findDumps, which fills one vector, and proveDuplicates, which writes
// hashes into that vector; an empty hash means "not proven identical to anything", and the
// grouping relies on it. Consolidation runs from ConsolidateDumps through consolidateOne for each
// item, with the running sizes and failures gathered in one consolidation value. In both the move
// and the ZIP path, the source goes only after the new file has been read back and checked. The
// registration at the end connects both paths to the rest of the program.
constexpr int64_t kMiB = 1 << 20;
constexpr size_t kBlock = 1 << 20;
constexpr int kWalkDepth = 10;
constexpr const char* kCatDup = "Duplicate groups";
constexpr const char* kCatUnique = "Unique dumps";
constexpr const char* kCatInFolder = "Already in Database_Dumps";
constexpr const char* kOfferNote = "Move to Downloads\\Database_Dumps and compress";
constexpr const char* kReviewSuffix = " (inside a project folder \u2014 review first)";

// Expects lower case. The order matters: "shop.dump.sql" loses both endings and becomes "shop",
// while "shop.sql.dump" loses only the last one and becomes "shop.sql".
std::string stripDumpExt(std::string lower) {
    if (lower.ends_with(".sql")) lower.resize(lower.size() - 4);
    if (lower.ends_with(".dump")) lower.resize(lower.size() - 5);
    return lower;
}

// s without the tail that begins at the given place (npos: none).
std::string cutTail(std::string s, size_t at) {
    if (at != std::string::npos) s.resize(at);
    return s;
}

// ---- the scan ----

struct dumpFile {
    std::string path;
    platform::FileInfo info;
    // Filled by proveDuplicates only for files that share size and quick hash with another; it
    // stays empty for the others and for files that could not be read.
    std::string hash;
};

struct scanPlaces {
    std::string target, downloads, desktop;
};

// Sets what kept copies, surplus copies and single dumps have in common; category, actions, risk
// and ID are left to the caller. The families map must be keyed by DumpFamily of the base name, or
// the lookup misses. "versions" is set only for a count above one, and ScanDumps uses its presence
// to decide on a group.
Item baseItem(const dumpFile& d, const std::map<std::string, int>& families) {
    Item it;
    it.Module = "dumps";
    it.Title = core::BaseName(d.path);
    it.Path = d.path;
    it.Size = d.info.Size;
    it.Files = 1;
    it.Modified = d.info.ModTime;
    std::string family = DumpFamily(it.Title);
    it.Meta["family"] = family;
    it.Meta["mod"] = std::to_string(core::UnixNanos(d.info.ModTime));
    if (!d.hash.empty()) it.Meta["sha256"] = d.hash;
    auto n = families.find(family);
    if (n != families.end() && n->second > 1) it.Meta["versions"] = std::to_string(n->second);
    return it;
}

// Overwrites category, note, selection and ID, so a caller that wants other values, as ScanDumps
// does for a kept copy, must set them afterwards.
void applyOffer(Item& it, const scanPlaces& places) {
    it.Actions = {"consolidate"};
    it.Risk = kRiskReview;
    it.Recycle = false;
    if (fsx::Within(it.Path, places.target)) {
        it.Category = kCatInFolder;
        auto onDisk = platform::SizeOnDisk(it.Path);
        // A dump counts as compressed only when it takes less than 90% of its size on disk: of
        // 1000 bytes, 900 on disk is "Not compressed yet" and 899 is compressed. An unknown disk
        // size counts as not compressed, so the dump is still offered.
        if (!onDisk || *onDisk >= it.Size * 9 / 10) {
            it.Note = "Not compressed yet";
            it.Selected = true;
        } else {
            it.Note = "Already compressed on disk (" + human(*onDisk) + ")";
            it.Selected = false;
        }
    } else {
        it.Category = kCatUnique;
        // Only dumps in Downloads or on the Desktop are preselected. Those found elsewhere, such
        // as in a project folder, may still be in use there, so the user has to tick them.
        it.Selected =
            fsx::Within(it.Path, places.downloads) || fsx::Within(it.Path, places.desktop);
        it.Note = kOfferNote;
        if (!it.Selected) it.Note += kReviewSuffix;
    }
    it.ID = ItemID("dumps", it.Path, "consolidate");
}

// Finds the dumps under the roots, each file once, in walk order.
core::Result<std::vector<dumpFile>> findDumps(const core::Context& ctx, jobs::Job& job,
                                              const Env& env, const std::vector<std::string>& roots,
                                              int64_t threshold) {
    std::vector<dumpFile> found;
    std::set<std::string> seen;
    fsx::WalkOptions opts;
    opts.MaxDepth = kWalkDepth;
    opts.SkipNames = logSkipDirs();
    opts.Progress = &job.Prog;
    // For a folder the result tells the walk whether to stay out of it: held files and trees that
    // overlap protected ones are not entered. For files the result is always false; matches are
    // collected as a side effect.
    auto visit = [&](const fsx::Entry& e) {
        if (e.IsDir) {
            return fsx::InHold(e.Path) ||
                   (env.Guard && env.Guard->IsProtectedTree(e.Path).overlaps);
        }
        if (e.Info.Size < threshold || !isDumpName(e.Name)) return false;
        // Roots can overlap, so the normalised path decides whether a file is new. Without this a
        // file reached twice would have the same hash as itself and be offered for deletion as its
        // own copy.
        if (seen.insert(fsx::Norm(e.Path)).second) found.push_back({e.Path, e.Info, ""});
        return false;
    };
    for (const auto& root : roots) {
        if (fsx::InHold(root)) continue;  // held dumps are the undo's, not the user's
        if (auto st = fsx::Walk(ctx, root, opts, visit); !st) return core::Fail(st.error());
    }
    return found;
}

// Fills the full hash of every file that shares its size and quick hash
// with another found file.
core::Status proveDuplicates(const core::Context& ctx, jobs::Job& job,
                             std::vector<dumpFile>& found) {
    // Narrows in three steps of rising cost: equal size, equal quick hash, then the full hash. The
    // maps hold pointers into found, so the vector must not grow or be reordered while they are in
    // use.
    std::map<int64_t, std::vector<dumpFile*>> bySize;
    for (auto& d : found) bySize[d.info.Size].push_back(&d);
    int64_t total = 0;
    for (const auto& [size, files] : bySize)
        if (files.size() > 1) total += size * static_cast<int64_t>(files.size());
    // An upper bound for the progress display: every file that shares its size counts in full, so
    // three files of 500 MiB give 1500 MiB even if few of them need a full read.
    job.TotalBytes = total;
    job.Prog.Bytes = 0;
    for (const auto& [size, files] : bySize) {
        if (files.size() < 2) continue;
        std::map<std::string, std::vector<dumpFile*>> byQuick;
        for (dumpFile* d : files) {
            // A file whose quick hash fails drops out here, keeps its empty hash and is later
            // listed as a single dump.
            if (auto q = quickHash(d->path, size)) byQuick[*q].push_back(d);
        }
        for (const auto& [q, group] : byQuick) {
            if (group.size() < 2) {
                // A quick hash nobody else has already rules out a copy. The file is not read in
                // full, but its size is credited so that the progress keeps pace with the total.
                job.Prog.Bytes += size;
                continue;
            }
            for (dumpFile* d : group) {
                job.Prog.SetCurrent(d->path);
                // One unreadable file does not end the scan; it merely stays unproven. Only an
                // ended context does, which is why ctx is asked after a failure.
                auto h = FullHash(ctx, d->path, &job.Prog);
                if (h)
                    d->hash = *h;
                else if (auto err = ctx.Err())
                    return core::Fail(*err);
            }
        }
    }
    job.TotalBytes = 0;
    return core::Ok();
}

// Counts only preselected items whose first action is "consolidate", so surplus copies marked for
// deletion add nothing. The saving is a flat 85% estimate: 2000 MiB offered shows as 1700 MiB.
std::vector<Info> summary(const std::vector<Item>& items, size_t found, const std::string& target) {
    int64_t offered = 0;
    for (const auto& it : items)
        if (it.Selected && !it.Actions.empty() && it.Actions.front() == "consolidate")
            offered += it.Size;
    return {
        {"Dumps found", std::to_string(found), ""},
        {"Consolidation folder", target, ""},
        {"Est. savings from compression",
         "\u2248 " + human(offered * 85 / 100) + " (SQL text compresses 80\u201390%)", "ok"},
    };
}

// ---- consolidation ----

struct consolidation {
    ActionResult res;
    // Both cover handled items only: before adds up the sizes from the scan, after the sizes once
    // compressed. Their difference is reported as freed.
    int64_t before = 0, after = 0;
};

// The same trouble usually hits many files, so an identical message is added once; a different
// error text still gets its own line.
void noteLzxTrouble(ActionResult& res, const core::Error& err) {
    std::string msg = "LZX compression unavailable for some files: " + err.Message();
    if (std::find(res.Messages.begin(), res.Messages.end(), msg) == res.Messages.end())
        res.Messages.push_back(msg);
}

// What zipping gave: the archive, or an error; sourceKept says the archive
// was made but the source could not be removed (and the archive is gone).
struct zipOutcome {
    std::optional<std::string> archive;
    std::optional<core::Error> err;
    bool sourceKept = false;
};

core::Result<std::string> writeArchive(const core::Context& ctx, std::string_view path,
                                       fsx::Progress* progress) {
    // The free name is claimed at once by creating an empty file, which is closed again so that
    // the ZIP writer can open it by path.
    std::string archive = uniquePath(std::string(path) + ".zip");
    auto created = platform::BigFile::CreateNew(archive);
    if (!created) return core::Fail(created.error());
    (void)created->Close();
    // Every error after the name was claimed has to leave through this lambda, or a partial
    // archive would be left beside the dump.
    auto fail = [&](const core::Error& e) -> core::Result<std::string> {
        (void)platform::RemoveFile(archive);
        return core::Fail(e);
    };
    auto facts = platform::Lstat(path);
    if (!facts) return fail(facts.error());
    auto src = platform::BigFile::OpenRead(path);
    if (!src) return fail(src.error());
    // The 32-bit size fields of a ZIP entry reserve 0xFFFFFFFF as the Zip64 marker, so a dump of
    // 4,294,967,295 bytes or more needs the Zip64 form. This has to be known before the first byte
    // is written.
    constexpr int64_t kZip64From = 0xFFFFFFFFLL;
    auto zw = platform::ZipWriter::Open(archive, core::BaseName(path), facts->ModTime, 9,
                                        facts->Size >= kZip64From);
    if (!zw) return fail(zw.error());
    ctxReader reader{ctx, *src, progress};
    std::string buf(kBlock, '\0');
    for (;;) {
        auto n = reader.Read(buf.data(), buf.size());
        if (!n) return fail(n.error());
        if (*n == 0) break;
        if (auto st = zw->Write(std::string_view(buf.data(), *n)); !st) return fail(st.error());
    }
    if (auto st = zw->Finish(); !st) return fail(st.error());
    (void)src->Close();
    // Must come after Finish, which completes the archive, and before returning, because
    // zipAndRemove deletes the source on the strength of this result.
    if (auto st = verifyZip(archive); !st) return fail(st.error());
    return archive;
}

// The source is touched only once writeArchive has succeeded. The outcome holds either an archive
// or an error, never both, and callers dereference on that basis.
zipOutcome zipAndRemove(const core::Context& ctx, std::string_view path, fsx::Progress* progress) {
    auto archive = writeArchive(ctx, path, progress);
    if (!archive) return {std::nullopt, archive.error(), false};
    if (auto st = platform::RemoveFile(path); !st) {
        // Both copies would stay and the next zip would add another archive
        // beside the same dump: keep the dump alone.
        (void)platform::RemoveFile(*archive);
        return {std::nullopt, st.error(), true};
    }
    return {*archive, std::nullopt, false};
}

// Call it after c.after has been updated for this item, since it publishes that value; c.before is
// added here. finalPath is where the data lies now, while Removed takes the item's ID from the
// scan.
void countHandled(consolidation& c, jobs::Job& job, const Item& it, const std::string& finalPath) {
    c.res.Items++;
    c.res.Paths.push_back(finalPath);
    c.res.Removed.push_back(it.ID);
    job.Prog.Bytes += it.Size;
    job.DoneItems++;
    c.before += it.Size;
    job.Stat("before", c.before);
    job.Stat("after", c.after);
}

void consolidateOne(const core::Context& ctx, jobs::Job& job, const Item& it,
                    const std::string& target, std::string_view compression, consolidation& c) {
    std::string file = it.Path;
    if (!fsx::Within(file, target)) {
        std::string name = core::BaseName(file);
        // Dumps from different folders often share a name; a second "shop.sql" arrives as "shop
        // (2).sql" instead of meeting the first.
        std::string dest = uniquePath(core::JoinPath(target, name));
        job.SetPhase("Moving " + name);
        // No progress is passed, here or for zipping, because countHandled adds the item's whole
        // size at the end and the bytes would otherwise count twice. After a failed move the item
        // is done but enters neither before nor after.
        if (auto st = moveFile(ctx, file, dest, nullptr); !st) {
            c.res.fail(file, st.error());
            job.Logf("Move failed for %s: %s", file.c_str(), st.error().Message().c_str());
            job.DoneItems++;
            return;
        }
        job.Logf("Moved %s \u2192 %s", file.c_str(), dest.c_str());
        file = dest;
    }
    std::string name = core::BaseName(file);
    if (compression == "none") {
        c.after += it.Size;
    } else if (compression == "zip") {
        job.SetPhase("Zipping " + name);
        zipOutcome z = zipAndRemove(ctx, file, nullptr);
        // The dump remains uncompressed and the archive is gone, so the item is recorded as failed
        // and stays out of the size totals. DoneItems is raised here because countHandled is
        // skipped.
        if (z.sourceKept) {
            c.res.fail(file, *z.err);
            job.DoneItems++;
            return;
        }
        // The archive failed but the dump does lie in the target folder, so the error is recorded
        // and the item still counts as handled, with its full size as the size after.
        if (z.err) {
            c.res.fail(file, *z.err);
            c.after += it.Size;
        } else {
            auto facts = platform::Lstat(*z.archive);
            c.after += facts ? facts->Size : 0;
            file = *z.archive;
        }
    } else {
        job.SetPhase("LZX-compressing " + name);
        // Reached for every value other than "none" and "zip", including an empty one. A file that
        // would not shrink is no trouble, and other errors become a message rather than a failed
        // item, since the dump itself is intact.
        if (auto st = platform::WofCompress(file, platform::kWofLZX);
            !st && !st.error().Is(platform::ErrNotBeneficial()))
            noteLzxTrouble(c.res, st.error());
        // This compression leaves the file's logical size unchanged, so only the size on disk
        // shows the gain. If it cannot be read, the scan's size is used and no saving is claimed.
        auto onDisk = platform::SizeOnDisk(file);
        c.after += onDisk ? *onDisk : it.Size;
    }
    countHandled(c, job, it, file);
}

}  // namespace

// The context is checked before each read, so a cancelled job stops at the next block. A result of
// 0 bytes marks the end of the file and passes through unchanged.
core::Result<size_t> ctxReader::Read(char* buf, size_t len) {
    if (auto err = ctx.Err()) return core::Fail(*err);
    auto n = file.Read(buf, len);
    if (n && progress) progress->Bytes += static_cast<int64_t>(*n);
    return n;
}

bool isDumpName(std::string_view name) {
    return core::HasSuffixFold(name, ".sql") || core::HasSuffixFold(name, ".dump");
}

std::string DumpFamily(std::string_view name) {
    std::string lower = core::ToLower(name);
    std::string s = stripDumpExt(lower);
    // Removing one tail can uncover another, such as a date stamp in front of a copy counter, so
    // the cuts repeat until nothing changes, four passes at most.
    for (int pass = 0; pass < 4; ++pass) {
        std::string before = s;
        s = cutTail(s, copyCounterAt(s));
        s = cutTail(s, copyWordAt(s));
        s = cutTail(s, stampAt(s));
        s = core::TrimSpace(cutTail(s, versionWordAt(s)));
        if (s == before) break;
    }
    // A name made up only of removable parts keeps its full lower-case form: ".sql" stays ".sql".
    // Otherwise unrelated dumps would all meet in one empty family.
    return s.empty() ? lower : s;
}

// A copy counter and the word "copy" add 2 each. The word is searched anywhere, so "photocopy.sql"
// scores 2 as well; this only affects which identical copy is kept.
int cleanliness(std::string_view name) {
    std::string lower = core::ToLower(name);
    int score = 0;
    if (copyCounterAt(stripDumpExt(lower)) != std::string::npos) score += 2;
    if (lower.find("copy") != std::string::npos) score += 2;
    return score;
}

// A cheap filter, not a proof: equal results only earn the files a full hash. The size must be the
// file's length, as it places the second block.
core::Result<std::string> quickHash(std::string_view path, int64_t size) {
    auto f = platform::BigFile::OpenRead(path);
    if (!f) return core::Fail(f.error());
    auto h = platform::Hasher::New(platform::HashAlgo::Sha256);
    if (!h) return core::Fail(h.error());
    std::string buf(kBlock, '\0');
    auto block = [&]() -> core::Status {
        auto n = f->Read(buf.data(), buf.size());
        if (!n) return core::Fail(n.error());
        h->Write(std::string_view(buf.data(), *n));
        return core::Ok();
    };
    if (auto st = block(); !st) return core::Fail(st.error());
    // For a 5 MiB file the second block starts at 4 MiB. Up to 2 MiB only the first MiB is read,
    // so small files that differ later on share a quick hash until the full hash separates them.
    if (size > 2 * kMiB) {
        if (auto st = f->Seek(size - kMiB); !st) return core::Fail(st.error());
        if (auto st = block(); !st) return core::Fail(st.error());
    }
    h->Write("|" + std::to_string(size));
    return platform::HexLower(h->Sum());
}

// Only looks for a free name and reserves nothing, so callers must still create or rename without
// replacing.
std::string uniquePath(std::string_view path) {
    if (!fsx::Exists(path)) return std::string(path);
    size_t elem = path.find_last_of("\\/");
    size_t start = elem == std::string_view::npos ? 0 : elem + 1;
    size_t dot = path.rfind('.');
    // A dot in a folder name is not an extension: "C:\a.b\dump" becomes "C:\a.b\dump (2)", while
    // "x.sql.zip" becomes "x.sql (2).zip".
    if (dot == std::string_view::npos || dot < start) dot = path.size();
    std::string_view stem = path.substr(0, dot), ext = path.substr(dot);
    for (int n = 2;; ++n) {
        std::string candidate =
            core::Format("%.*s (%d)%.*s", static_cast<int>(stem.size()), stem.data(), n,
                         static_cast<int>(ext.size()), ext.data());
        if (!fsx::Exists(candidate)) return candidate;
    }
}

core::Status moveFile(const core::Context& ctx, std::string_view source, std::string_view dest,
                      fsx::Progress* progress) {
    // Any failed rename leads on to the copy, not just one across volumes; if the cause persists,
    // the copy's own error is what the caller sees.
    if (platform::RenameNoReplace(source, dest)) return core::Ok();
    auto src = platform::BigFile::OpenRead(source);
    if (!src) return core::Fail(src.error());
    auto dst = platform::BigFile::CreateNew(dest);
    if (!dst) return core::Fail(dst.error());
    auto h = platform::Hasher::New(platform::HashAlgo::Sha256);
    if (!h) {
        (void)dst->Close();
        (void)platform::RemoveFile(dest);
        return core::Fail(h.error());
    }
    ctxReader reader{ctx, *src, progress};
    std::string buf(kBlock, '\0');
    core::Status copied = core::Ok();
    for (;;) {
        auto n = reader.Read(buf.data(), buf.size());
        if (!n) {
            copied = core::Fail(n.error());
            break;
        }
        if (*n == 0) break;
        std::string_view chunk(buf.data(), *n);
        // Hashes the bytes as they come from the source, so the later comparison covers the whole
        // way to the destination without reading the source twice.
        h->Write(chunk);
        if (copied = dst->Write(chunk); !copied) break;
    }
    (void)src->Close();
    core::Status flushed = copied ? dst->Flush() : core::Ok();
    core::Status closed = dst->Close();
    // Checked in the order they happened, so the first failure is the one reported. The
    // destination is closed by now, since Windows can refuse to delete an open file.
    for (const core::Status* st : {&copied, &flushed, &closed}) {
        if (!*st) {
            (void)platform::RemoveFile(dest);
            return core::Fail(st->error());
        }
    }
    std::string want = platform::HexLower(h->Sum());
    auto got = FullHash(ctx, dest, nullptr);
    // The source may go only on a matching hash; a read-back that fails is treated like a
    // mismatch, and the copy is dropped instead.
    if (got && *got == want) return platform::RemoveFile(source);
    (void)platform::RemoveFile(dest);
    return core::Fail("verification after copy failed; source kept");
}

core::Result<std::string> zipFile(const core::Context& ctx, std::string_view path,
                                  fsx::Progress* progress) {
    zipOutcome z = zipAndRemove(ctx, path, progress);
    if (z.err) return core::Fail(*z.err);
    return *z.archive;
}

core::Status verifyZip(std::string_view archive) {
    return platform::VerifyZip(archive);
}

core::Result<Report> ScanDumps(const core::Context& ctx, jobs::Job& job, const Env& env) {
    Report report;
    report.Module = "dumps";
    scanPlaces places{DumpTarget(), platform::KnownFolder("Downloads"),
                      platform::KnownFolder("Desktop")};
    std::vector<std::string> roots = {places.downloads, places.desktop,
                                      platform::KnownFolder("Documents")};
    const auto& s = env.Settings;
    roots.insert(roots.end(), s.DumpRoots.begin(), s.DumpRoots.end());
    if (s.ProjectRoots) roots.insert(roots.end(), s.ProjectRoots->begin(), s.ProjectRoots->end());
    auto kept = dedupeRoots(ctx, roots);
    if (!kept) return core::Fail(kept.error());
    roots = std::move(*kept);

    job.SetPhase("Searching for large .sql / .dump files");
    // The setting is in units of 1,048,576 bytes, so 100 means 104,857,600, and a file of exactly
    // that size is included.
    auto found = findDumps(ctx, job, env, roots, s.DumpThresholdMB * kMiB);
    if (!found) return core::Fail(found.error());

    job.SetPhase("Verifying duplicates with SHA-256");
    if (auto st = proveDuplicates(ctx, job, *found); !st) return core::Fail(st.error());

    std::map<std::string, int> families;
    // Counted over all found dumps, so identical copies also count as versions of their family.
    for (const auto& d : *found) families[DumpFamily(core::BaseName(d.path))]++;
    std::map<std::string, std::vector<const dumpFile*>> byHash;
    std::vector<const dumpFile*> singles;
    for (const auto& d : *found) {
        if (d.hash.empty())
            singles.push_back(&d);
        else
            byHash[d.hash].push_back(&d);
    }

    for (auto& [hash, set] : byHash) {
        // A lone hash arises when a quick hash matched but the full contents differed, or when the
        // other file could not be read. Such a dump is treated as a single one.
        if (set.size() < 2) {
            singles.push_back(set.front());
            continue;
        }
        // The lowest tuple is kept: false sorts before true, so a copy in the target folder wins,
        // then the cleaner name, then the shorter path. Ties keep the walk order through the
        // stable sort.
        auto rank = [&](const dumpFile* d) {
            return std::make_tuple(!fsx::Within(d->path, places.target),
                                   cleanliness(core::BaseName(d->path)), d->path.size());
        };
        std::stable_sort(set.begin(), set.end(),
                         [&](const dumpFile* a, const dumpFile* b) { return rank(a) < rank(b); });
        const dumpFile* keeper = set.front();
        std::string label =
            core::Format("Identical: %s \u00d7%d (SHA-256 verified)",
                         core::BaseName(keeper->path).c_str(), static_cast<int>(set.size()));
        Item k = baseItem(*keeper, families);
        // The kept copy can itself be consolidated, so it gets the normal offer first; category,
        // risk and note are then adjusted for its role.
        applyOffer(k, places);
        k.Category = kCatDup;
        k.Risk = kRiskKeep;
        k.Note = "Kept copy. " + k.Note;
        k.Group = label;
        report.Items.push_back(std::move(k));
        for (size_t i = 1; i < set.size(); ++i) {
            Item c = baseItem(*set[i], families);
            c.Category = kCatDup;
            c.Group = label;
            c.Actions = {"delete"};
            c.Risk = kRiskSafe;
            c.Selected = true;
            c.Recycle = true;
            c.Note = "Byte-identical copy of " + keeper->path;
            // The "dup" part sets this ID apart from the "consolidate" ID that the same path would
            // get as a kept or single dump.
            c.ID = ItemID("dumps", c.Path, "dup");
            report.Items.push_back(std::move(c));
        }
    }

    std::stable_sort(singles.begin(), singles.end(), [](const dumpFile* a, const dumpFile* b) {
        return a->info.Size > b->info.Size;
    });
    for (const dumpFile* d : singles) {
        Item it = baseItem(*d, families);
        applyOffer(it, places);
        if (it.Meta.contains("versions"))
            it.Group = "Versions of \u201c" + it.Meta["family"] + "\u201d";
        report.Items.push_back(std::move(it));
    }
    report.Info = summary(report.Items, found->size(), places.target);
    report.Finish();
    return report;
}

ActionOutcome ConsolidateDumps(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                               const std::vector<Item>& items, std::string_view compression) {
    consolidation c;
    c.res.Action = "consolidate";
    std::string target = DumpTarget();
    std::error_code ec;
    std::filesystem::create_directories(core::PathFromUtf8(target), ec);
    // An existing folder is no error for create_directories, and the IsDir test makes sure a
    // folder really is there before anything is moved.
    if (ec || !fsx::IsDir(target))
        return {std::nullopt, core::Error::New("create " + target + ": " + ec.message())};

    int64_t total = 0;
    for (const auto& it : items) total += it.Size;
    job.TotalBytes = total;
    job.TotalItems = static_cast<int64_t>(items.size());

    for (const auto& it : items) {
        // The partial result goes back together with the error, so items already moved are still
        // reported.
        if (auto err = ctx.Err()) return {std::move(c.res), *err};
        job.Prog.SetCurrent(it.Path);
        // Asked again for each item just before it is touched; a refusal is recorded and the other
        // items go on.
        if (auto st = guard.Check(it.Path); !st) {
            c.res.fail(it.Path, st.error());
            continue;
        }
        consolidateOne(ctx, job, it, target, compression, c);
    }
    // Dumps of 1000 MiB that now take 200 MiB give 800 MiB freed; with "none" both sums are equal
    // and the result is 0.
    c.res.Freed = c.before - c.after;
    c.res.Detail["before"] = c.before;
    c.res.Detail["after"] = c.after;
    // Both sums must be above zero: after is the divisor, and without handled items there is no
    // ratio to show. 1000 MiB to 200 MiB reads "5.0 to 1".
    if (c.before > 0 && c.after > 0) {
        c.res.Messages.push_back(core::Format(
            "%s \u2192 %s on disk (%.1f to 1)", human(c.before).c_str(), human(c.after).c_str(),
            static_cast<double>(c.before) / static_cast<double>(c.after)));
    }
    return {std::move(c.res), std::nullopt};
}

namespace {

// A copy in a set of identical dumps must be unchanged since the scan, and
// one unchanged copy of the set must stay.
bool inDuplicateSet(const Item& item) {
    // The text must stay equal to kCatDup, which ScanDumps sets together with the group. If they
    // drift apart, the check that a copy is unchanged since the scan is silently skipped.
    return !item.Group.empty() && item.Category == "Duplicate groups";
}

// Runs during static initialisation, before main. The && means the action is registered only if
// registering the module returned true.
const bool registered =
    RegisterModule({
        .ID = "dumps",
        .Title = "SQL dumps",
        .Scan = ScanDumps,
        .Check =
            [](const Item& item) {
                return inDuplicateSet(item) ? UnchangedSinceScan(item) : core::Ok();
            },
        .KeepOne = KeepOneRule{ValidateDuplicateDeletion, KeepOneCheck},
    }) &&
    RegisterAction({
        .Name = "consolidate",
        .Run =
            [](const core::Context& ctx, jobs::Job& job, const Env& env,
               const std::vector<Item>& passed, const ActionRequest& req, const ItemCheck&) {
                auto compression = req.Options.find("compression");
                // A request without the option yields an empty view, which consolidateOne handles
                // as LZX.
                std::string_view how =
                    compression == req.Options.end() ? std::string_view() : compression->second;
                return WithGuard(env, [&](fsx::Guard& guard) {
                    return ConsolidateDumps(ctx, job, guard, passed, how);
                });
            },
    });

}  // namespace

}  // namespace modules
