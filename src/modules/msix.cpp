// Opening an app package (a bundle's inner package read in place or through
// one temporary copy), and its install by extraction.
#include "modules/msix.h"

#include <filesystem>
#include <memory>
#include <random>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/paths.h"
#include "jobs/jobs.h"
#include "platform/bigfile.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"
#include "platform/remove.h"
#include "platform/shortcut.h"
#include "platform/zipread.h"

namespace modules {
namespace {

// Opens an app package and reports what it holds, or writes its files into a per-user folder.
// openPackage is the common path: it opens the zip, lets openInner pick the inner package when
// that zip is a bundle, reads the manifest and fills PackageInfo. InspectPackage stops there,
// while DirectInstall checks the folder, writes the marker, extracts entry by entry and then makes
// the shortcuts, in that order. openedPackage holds the readers and any temporary copy, so it must
// live until the last entry has been read.
constexpr size_t kMaxManifestBytes = 32u << 20;
constexpr size_t kCopyBlock = 1u << 20;
// Left in an install folder, holding the package's identity name, so a later
// install of the same package may write into it again; a folder without
// it, or with another package's name in it, belongs to something else.
constexpr std::string_view kInstallMarker = ".velmarind-extracted";
// A marker is one package name; anything longer is not one of ours.
constexpr int64_t kMaxMarkerBytes = 4096;

// An opened package; the destructor closes it: the inner package, its
// temporary copy (deleted), then the bundle.
struct openedPackage {
    std::optional<platform::ZipReader> bundle;
    // Empty means there is nothing to delete; createTempPackage fills it when the inner package
    // has to be unpacked first.
    std::string temp;
    std::optional<platform::ZipReader> pkg;
    PackageInfo info;

    openedPackage() = default;
    openedPackage(const openedPackage&) = delete;
    openedPackage& operator=(const openedPackage&) = delete;
    ~openedPackage() {
        // The reader has to let go of the temporary copy first, as Windows normally refuses to
        // delete a file that is still open.
        pkg.reset();
        if (!temp.empty()) (void)platform::RemoveFile(temp);
        bundle.reset();
    }
};

// Ignores case and returns the index of the first match, so of two entries with the same name the
// earlier one is used.
std::optional<size_t> findEntry(const platform::ZipReader& zip, std::string_view name) {
    const auto& entries = zip.Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (core::EqualFold(entries[i].Name, name)) return i;
    }
    return std::nullopt;
}

// An entry's content, at most 32 MiB (longer content is cut).
core::Result<std::string> readZipFile(platform::ZipReader& zip, size_t i) {
    if (auto st = zip.OpenEntry(i); !st) return core::Fail(st.error());
    std::string out;
    std::string buf(64 << 10, '\0');
    while (out.size() < kMaxManifestBytes) {
        auto n = zip.Read(buf.data(), std::min(buf.size(), kMaxManifestBytes - out.size()));
        if (!n) {
            (void)zip.CloseEntry();
            return core::Fail(n.error());
        }
        if (*n == 0) break;
        out.append(buf.data(), *n);
    }
    // An entry cut at the limit was not read to its end, so an error on closing it is ignored;
    // below the limit the same error fails the read.
    if (auto st = zip.CloseEntry(); !st && out.size() < kMaxManifestBytes)
        return core::Fail(st.error());
    return out;
}

// Tries up to ten random names. path is the caller's openedPackage::temp: on success it names the
// new file, which the destructor then deletes.
core::Result<platform::BigFile> createTempPackage(std::string& path) {
    std::random_device rd;
    std::optional<core::Error> last;
    for (int attempt = 0; attempt < 10; ++attempt) {
        path = core::JoinPath(platform::TempDir(), "velmarind-" + std::to_string(rd()) + ".msix");
        auto f = platform::BigFile::CreateNew(path);
        if (f) return f;
        last = f.error();
    }
    // No file was created, so the name is cleared; otherwise the destructor would try to remove a
    // file that isn't ours.
    path.clear();
    return core::Fail(*last);
}

// Streams entry i of zip into the new file out.
core::Status copyEntry(platform::ZipReader& zip, size_t i, platform::BigFile& out,
                       const core::Context* ctx, fsx::Progress* progress) {
    if (auto st = zip.OpenEntry(i); !st) return st;
    std::string buf(kCopyBlock, '\0');
    for (;;) {
        // ctx and progress may be null, as when openInner unpacks the inner package. With a ctx,
        // cancellation is looked for before each block, not just between entries.
        if (ctx) {
            if (auto err = ctx->Err()) {
                (void)zip.CloseEntry();
                return core::Fail(*err);
            }
        }
        auto n = zip.Read(buf.data(), buf.size());
        if (!n) {
            (void)zip.CloseEntry();
            return core::Fail(n.error());
        }
        if (*n == 0) break;
        if (auto st = out.Write(std::string_view(buf.data(), *n)); !st) {
            (void)zip.CloseEntry();
            return st;
        }
        if (progress) progress->Bytes += static_cast<int64_t>(*n);
    }
    return zip.CloseEntry();
}

// Picks and opens the inner package of the bundle in p.bundle.
core::Status openInner(openedPackage& p) {
    // Needs p.bundle set and the bundle manifest present in it. openPackage has looked up the same
    // name before, which is why at is used without a test.
    auto& bundle = *p.bundle;
    auto at = findEntry(bundle, "AppxMetadata/AppxBundleManifest.xml");
    auto text = readZipFile(bundle, *at);
    if (!text) return core::Fail(text.error());
    auto packages = parseBundleManifest(*text);
    if (!packages) return core::Fail(core::Error::Wrap("bad bundle manifest", packages.error()));
    auto choice = chooseInner(*packages);
    p.info.InnerOptions = choice.Options;
    if (choice.FileName.empty())
        return core::Fail("bundle has no package for this CPU architecture");
    p.info.Inner = choice.FileName;
    // The manifest gives the plain file name, while the zip entry may carry it percent-encoded:
    // for "My App.msix" the second lookup is for "My%20App.msix".
    auto entry = findEntry(bundle, choice.FileName);
    if (!entry) entry = findEntry(bundle, percentEncodeSegment(choice.FileName));
    if (!entry) return core::Fail("bundle is missing " + choice.FileName);

    core::Result<platform::ZipReader> inner = core::Fail("");
    // A stored entry lies uncompressed in the bundle, so its bytes already form a zip that can be
    // opened by offset and size. A compressed one is unpacked to a file first, since reading a zip
    // needs random access.
    if (bundle.Entries()[*entry].Stored) {
        auto offset = bundle.DataOffset(*entry);
        if (!offset) return core::Fail(offset.error());
        inner = platform::ZipReader::Open(p.info.File, *offset,
                                          static_cast<int64_t>(bundle.Entries()[*entry].Size));
    } else {
        auto out = createTempPackage(p.temp);
        if (!out) return core::Fail(out.error());
        auto st = copyEntry(bundle, *entry, *out, nullptr, nullptr);
        // Closes the file after success and failure alike, before it is opened again or deleted.
        // An error of the copy is kept over one from closing.
        if (auto closed = out->Close(); st && !closed) st = closed;
        if (!st) return st;  // the destructor deletes the copy
        inner = platform::ZipReader::Open(p.temp);
    }
    if (!inner) return core::Fail(core::Error::Wrap("inner package unreadable", inner.error()));
    p.pkg = std::move(*inner);
    return core::Ok();
}

core::Result<std::unique_ptr<openedPackage>> openPackage(std::string_view path) {
    auto p = std::make_unique<openedPackage>();
    p->info.File = std::string(path);
    auto zip = platform::ZipReader::Open(path);
    if (!zip) {
        if (!zip.error().Is(platform::ErrNotZip())) return core::Fail(zip.error());
        return core::Fail(core::Error::Wrap("not a valid .msix/.appx package", zip.error()));
    }
    if (findEntry(*zip, "AppxMetadata/AppxBundleManifest.xml")) {
        p->info.Bundle = true;
        p->bundle = std::move(*zip);
        if (auto st = openInner(*p); !st) return core::Fail(st.error());
    } else {
        p->pkg = std::move(*zip);
    }

    auto at = findEntry(*p->pkg, "AppxManifest.xml");
    if (!at)
        return core::Fail(
            "AppxManifest.xml not found (encrypted .emsix packages are not supported)");
    auto text = readZipFile(*p->pkg, *at);
    if (!text) return core::Fail(text.error());
    auto manifest = parseAppxManifest(*text);
    if (!manifest) return core::Fail(core::Error::Wrap("bad AppxManifest.xml", manifest.error()));
    // Has to run before installFolderName, which builds the folder name from the display name and
    // identity name set here.
    describePackage(*manifest, p->info);
    for (const auto& e : p->pkg->Entries()) p->info.Uncompressed += static_cast<int64_t>(e.Size);
    p->info.InstallDir =
        core::JoinPath({platform::LocalAppData(), "Programs", installFolderName(p->info)});
    return p;
}

bool exists(std::string_view path) {
    return static_cast<bool>(platform::Lstat(path));
}

// Whether the marker in dir names the package: the identity, not the
// display name, tells two apps of the same title apart.
bool markedFor(std::string_view dir, std::string_view name) {
    // Type and size are checked before reading: a folder, a reparse point or a file over 4096
    // bytes is not read.
    const std::string marker = core::JoinPath(dir, kInstallMarker);
    auto info = platform::Lstat(marker);
    if (!info || info->IsDir || platform::IsReparse(&*info) || info->Size > kMaxMarkerBytes) {
        return false;
    }
    auto text = core::ReadFile(marker);
    // An empty marker matches nothing, so a package without an identity name can't claim a filled
    // folder.
    return text && !text->empty() && core::EqualFold(*text, name);
}

// An install may write into a missing or empty folder, or into one that an
// earlier install of the same package left its marker in.
core::Status checkInstallFolder(std::string_view dir, std::string_view name) {
    auto entries = platform::ReadDir(dir);
    if (!entries || entries->empty()) return core::Ok();
    if (markedFor(dir, name)) return core::Ok();
    return core::Fail("the folder " + std::string(dir) +
                      " already holds another app's files \u2014 nothing was installed");
}

core::Status makeFolder(std::string_view dir) {
    std::error_code ec;
    // Creates missing parents too, and a folder that exists is no error. With ec a file system
    // failure comes back as a code instead of an exception.
    std::filesystem::create_directories(core::PathFromUtf8(dir), ec);
    if (ec) return core::Fail("create " + std::string(dir) + ": " + ec.message());
    return core::Ok();
}

// Writes one entry to target.
core::Status extractEntry(const core::Context& ctx, jobs::Job& job, platform::ZipReader& zip,
                          size_t i, const std::string& target, InstallResult& r) {
    job.Prog.SetCurrent(target);
    if (auto st = makeFolder(core::DirName(target)); !st) return st;
    auto out = platform::BigFile::CreateOrTruncate(target);
    if (!out)
        return core::Fail(core::Error::WithCause(
            target + ": " + out.error().Message() + " (is the app running?)", out.error()));
    // The job's counter is read before and after the copy, so r.Bytes includes the written part of
    // a file that failed: 5000 before and 7000 after add 2000. r.Files counts completed files
    // only.
    int64_t before = job.Prog.Bytes.load();
    auto st = copyEntry(zip, i, *out, &ctx, &job.Prog);
    if (auto closed = out->Close(); st && !closed) st = closed;
    r.Bytes += job.Prog.Bytes.load() - before;
    if (!st) return st;
    r.Files++;
    job.Prog.Files++;
    return core::Ok();
}

// Nothing here fails the install: a missing program or a shortcut that can't be made becomes a
// warning, and the loop goes on.
void makeShortcuts(const PackageInfo& info, bool desktop, bool startMenu, InstallResult& r) {
    std::vector<std::string> places;
    if (startMenu) places.push_back(platform::StartMenuDir());
    if (desktop) places.push_back(platform::KnownFolder("Desktop"));
    for (size_t i = 0; i < info.Executables.size(); ++i) {
        const std::string& exe = info.Executables[i];
        std::string program = core::JoinPath(r.Dir, core::ReplaceAll(exe, "/", "\\"));
        if (!exists(program)) {
            r.Warnings.push_back("Executable not found after extraction: " + exe);
            continue;
        }
        std::string label = info.DisplayName;
        // The first executable carries the display name alone. Later ones add their base name
        // without the extension, as equal labels would lead to the same .lnk path.
        if (i > 0) {
            std::string base = core::BaseName(program);
            std::string ext = core::ExtName(base);
            label += " (" + base.substr(0, base.size() - ext.size()) + ")";
        }
        for (const auto& place : places) {
            std::string lnk = core::JoinPath(place, shortcutFileName(label));
            (void)makeFolder(place);
            // A shortcut already there is someone's: it stays as it is.
            auto st = platform::CreateNewShortcut(lnk, program, core::DirName(program),
                                                  info.DisplayName + " (extracted by Velmarind)");
            if (st)
                r.Shortcuts.push_back(lnk);
            else if (platform::IsAlreadyExists(st.error()))
                r.Warnings.push_back("Shortcut left as it was: " + lnk + " already exists");
            else
                r.Warnings.push_back("Shortcut failed: " + lnk + ": " + st.error().Message());
        }
    }
}

}  // namespace

// Empty lists are not all treated alike: innerOptions is omitted, executables is asked for as an
// array and warnings as null. Changing one changes what readers of the JSON see.
core::Json ToJson(const PackageInfo& p) {
    core::Json j = core::Json::object();
    j["file"] = p.File;
    j["bundle"] = p.Bundle;
    if (!p.Inner.empty()) j["inner"] = p.Inner;
    core::PutList(j, "innerOptions", p.InnerOptions, core::EmptyAs::Omit);
    j["name"] = p.Name;
    j["displayName"] = p.DisplayName;
    j["publisher"] = p.Publisher;
    j["version"] = p.Version;
    j["arch"] = p.Arch;
    core::PutList(j, "executables", p.Executables, core::EmptyAs::Array);
    j["fullTrust"] = p.FullTrust;
    j["installDir"] = p.InstallDir;
    core::PutList(j, "warnings", p.Warnings, core::EmptyAs::Null);
    j["uncompressed"] = p.Uncompressed;
    return j;
}

core::Json ToJson(const InstallResult& r) {
    core::Json j = core::Json::object();
    j["info"] = ToJson(r.Info);
    j["dir"] = r.Dir;
    j["files"] = r.Files;
    j["bytes"] = r.Bytes;
    core::PutList(j, "shortcuts", r.Shortcuts, core::EmptyAs::Null);
    core::PutList(j, "warnings", r.Warnings, core::EmptyAs::Null);
    return j;
}

// The info is copied out before p is destroyed. For a bundle with a compressed inner package even
// an inspection writes a temporary copy.
core::Result<PackageInfo> InspectPackage(std::string_view path) {
    auto p = openPackage(path);
    if (!p) return core::Fail(p.error());
    return (*p)->info;
}

InstallOutcome DirectInstall(const core::Context& ctx, jobs::Job& job, std::string_view path,
                             bool desktop, bool startMenu) {
    auto opened = openPackage(path);
    if (!opened) return {std::nullopt, opened.error()};
    auto& p = **opened;
    const std::string dir = p.info.InstallDir;
    // Checked before the marker is written, since that marker would make the folder pass.
    if (auto st = checkInstallFolder(dir, p.info.Name); !st) return {std::nullopt, st.error()};
    if (auto st = makeFolder(dir); !st) return {std::nullopt, st.error()};
    // Written before the first entry, so that an install cancelled or failed halfway can be
    // repeated: its folder is no longer empty and would be refused without the marker.
    if (auto st = core::WriteFile(core::JoinPath(dir, kInstallMarker), p.info.Name); !st)
        return {std::nullopt, st.error()};

    InstallResult r;
    r.Info = p.info;
    r.Dir = dir;
    job.TotalBytes = p.info.Uncompressed;
    job.SetPhase("Extracting " + p.info.DisplayName);
    const std::string dirKey = fsx::Norm(dir);
    const auto& entries = p.pkg->Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (auto err = ctx.Err()) return {r, *err};
        const std::string& raw = entries[i].Name;
        // Decoded before the tests, which look at plain names: "%5BContent_Types%5D.xml" is
        // recognised as packaging only as "[Content_Types].xml".
        std::string name = percentDecodeEntry(raw);
        if (isPackagingMeta(name) || name.ends_with('/')) continue;
        auto rel = entryRelPath(name);
        std::string target = rel ? core::JoinPath(dir, *rel) : dir;
        // Skips an entry that entryRelPath refuses, whose target lies outside dir or is dir
        // itself, or whose last element is the marker's name. The last test keeps a package from
        // replacing the identity that a later install compares.
        if (!rel || !fsx::Within(target, dir) || fsx::Norm(target) == dirKey ||
            core::EqualFold(core::BaseName(target), kInstallMarker)) {
            r.Warnings.push_back("Skipped unsafe entry: " + raw);
            continue;
        }
        if (auto st = extractEntry(ctx, job, *p.pkg, i, target, r); !st) return {r, st.error()};
    }
    job.SetPhase("Creating shortcuts");
    makeShortcuts(p.info, desktop, startMenu, r);
    r.Warnings.insert(r.Warnings.end(), p.info.Warnings.begin(), p.info.Warnings.end());
    return {r, std::nullopt};
}

}  // namespace modules
