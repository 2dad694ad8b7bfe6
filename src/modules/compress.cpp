// Folder compression: the target check, the walk that classes each file,
// the estimate and the run.
#include "modules/compress.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "platform/compress.h"
#include "platform/drives.h"
#include "platform/filefacts.h"
#include "platform/paths.h"
#include "platform/recycle.h"

namespace modules {
namespace {

// Files below this length are classed as small and are not compressed; one of exactly 8192 bytes
// passes.
constexpr int64_t kSmallFile = 8192;
constexpr size_t kMaxByExt = 25;
// Limits the stored error lines only; the Failed count goes on beyond it.
constexpr size_t kMaxErrors = 30;

// Entries must be lower-case and start with the dot, since that is the form extOf returns.
// std::less<> allows lookups by string_view without building a string.
const std::set<std::string, std::less<>>& textExt() {
    static const std::set<std::string, std::less<>> s = {
        ".sql",  ".dump",  ".txt",    ".log",   ".csv",        ".tsv", ".json", ".xml",
        ".html", ".htm",   ".css",    ".scss",  ".less",       ".js",  ".mjs",  ".cjs",
        ".ts",   ".tsx",   ".jsx",    ".vue",   ".svelte",     ".php", ".py",   ".rb",
        ".java", ".kt",    ".cs",     ".go",    ".rs",         ".c",   ".h",    ".cpp",
        ".hpp",  ".md",    ".yml",    ".yaml",  ".ini",        ".cfg", ".conf", ".svg",
        ".map",  ".lock",  ".gradle", ".kts",   ".properties", ".bat", ".ps1",  ".sh",
        ".twig", ".blade", ".rtf",    ".ipynb", ".frm",        ".ibd", ".myd",  ".myi"};
    return s;
}

const std::set<std::string, std::less<>>& binExt() {
    static const std::set<std::string, std::less<>> s = {
        ".exe", ".dll",  ".pdb",  ".sys", ".so",  ".lib", ".obj",    ".o",   ".class",
        ".dex", ".node", ".wasm", ".bin", ".dat", ".db",  ".sqlite", ".psd", ".bmp",
        ".tif", ".tiff", ".wav",  ".ttf", ".otf", ".img", ".pak"};
    return s;
}

// Compared with lower-cased names, so entries must be lower-case. The walk applies this list only
// to folders directly below the target.
const std::set<std::string, std::less<>>& compressSkipDirs() {
    static const std::set<std::string, std::less<>> s = {
        "windows",      "system volume information",
        "$recycle.bin", "$winreagent",
        "recovery",     "$windows.~bt",
        "$windows.~ws", "windowsapps",
        "config.msi"};
    return s;
}

// These names are left out at any depth, and the files don't appear in the counts either.
const std::set<std::string, std::less<>>& compressSkipFiles() {
    static const std::set<std::string, std::less<>> s = {
        "pagefile.sys", "hiberfil.sys", "swapfile.sys", "dumpstack.log.tmp",
        "bootmgr",      "desktop.ini",  "ntuser.dat"};
    return s;
}

// The part of size that compression is expected to leave, by extension.
double estimateRatio(std::string_view ext) {
    // The text list is asked first, then the binary one. An extension in neither list, or no
    // extension at all, gets the cautious 0.65.
    if (textExt().contains(ext)) return 0.22;
    if (binExt().contains(ext)) return 0.55;
    return 0.65;
}

// The extension from the last "." of the name, lower-cased; none without one.
std::string extOf(std::string_view name) {
    // "a.tar.gz" gives ".gz", and a name like ".gitignore" is taken as an extension as a whole.
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? "" : core::ToLower(name.substr(dot));
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Saving more than a tenth counts as compressed: for 10,000 bytes the limit is 9,000, so 8,999 on
// disk is compressed and 9,000 is not. Only the sizes are compared, so this doesn't tell how the
// space was saved.
bool looksCompressed(int64_t size, int64_t onDisk) {
    return onDisk < size * 9 / 10;
}

}  // namespace

core::Json ToJson(const ExtInfo& e) {
    return core::Json{{"ext", e.Ext},
                      {"files", e.Files},
                      {"logical", e.Logical},
                      {"onDisk", e.OnDisk},
                      {"est", e.Est}};
}

core::Json ToJson(const CompressAnalysis& a) {
    core::Json j = core::Json::object();
    j["folder"] = a.Folder;
    j["fs"] = a.FS;
    j["supported"] = a.Supported;
    j["files"] = a.Files;
    j["logical"] = a.Logical;
    j["onDisk"] = a.OnDisk;
    j["eligible"] = a.Eligible;
    j["eligibleLogical"] = a.EligibleLogical;
    j["estAfter"] = a.EstAfter;
    j["estSaving"] = a.EstSaving;
    j["alreadyCompressed"] = a.Compressed;
    j["skippedIncompressible"] = a.Skipped;
    j["tooSmall"] = a.Small;
    j["currentRatio"] = a.Ratio;
    // An empty list is written differently for each key: byExt as an empty array, warnings as
    // null.
    core::PutList(j, "byExt", a.ByExt, core::EmptyAs::Array);
    core::PutList(j, "warnings", a.Warnings, core::EmptyAs::Null);
    return j;
}

core::Json ToJson(const CompressResult& r) {
    core::Json j = core::Json::object();
    j["folder"] = r.Folder;
    j["algorithm"] = r.Algorithm;
    j["files"] = r.Files;
    j["compressed"] = r.Compressed;
    j["inUse"] = r.InUse;
    j["notBeneficial"] = r.NotBenefit;
    j["notCompressed"] = r.NotCompressed;
    j["failed"] = r.Failed;
    j["logical"] = r.Logical;
    j["before"] = r.Before;
    j["after"] = r.After;
    j["saved"] = r.Saved;
    j["ratio"] = r.Ratio;
    core::PutList(j, "errors", r.Errors, core::EmptyAs::Omit);
    return j;
}

// Shared by the analysis and the run, so both refuse the same folders. The first test also rejects
// relative paths, before the containment tests compare locations.
core::Status CheckCompressTarget(std::string_view folder, const fsx::Guard& guard) {
    if (!core::IsAbsPath(folder) || !fsx::IsDir(folder))
        return core::Fail("choose an existing folder or drive");
    if (fsx::Within(folder, platform::WinDir()))
        return core::Fail("the Windows folder is managed by `compact /compactos`, not Velmarind");
    // Only a target inside a protected location is refused. One that contains such a location is
    // allowed, and walkCompressible leaves out the protected part.
    for (const auto& [path, reason] : guard.Protected()) {
        if (fsx::Within(folder, path))
            return core::Fail("folder is inside a protected location (" + reason + ")");
    }
    return core::Ok();
}

// The analysis and the run both list files through here, so they class a file by the same rules.
// An empty class passed to visit means the file can be compressed; otherwise it names why not.
core::Status walkCompressible(const core::Context& ctx, std::string_view folder, const Env& env,
                              fsx::Progress* progress, const CompressVisit& visit) {
    std::set<std::string, std::less<>> skipExt;
    // Settings may use any case, while extOf returns lower case, so the extensions are converted
    // once before the walk.
    for (const auto& e : env.Settings.SkipCompressExt) skipExt.insert(core::ToLower(e));
    fsx::WalkOptions opts;
    opts.Progress = progress;
    return fsx::Walk(ctx, folder, opts, [&](const fsx::Entry& e) {
        // Returning true keeps the walk out of the entry. Following a link could lead outside the
        // chosen folder or round in a circle.
        if (platform::IsReparse(&e.Info)) return true;
        std::string lower = core::ToLower(e.Name);
        if (e.IsDir) {
            // System folder names count only at the first level, so a folder called "recovery"
            // deeper down is walked like any other. "windowsapps" is the exception and is left out
            // at every depth.
            if (e.Depth == 1 && compressSkipDirs().contains(lower)) return true;
            if (lower == "windowsapps") return true;
            return env.Guard && env.Guard->IsProtectedTree(e.Path).overlaps;
        }
        // Compressing an online-only file would need its content and so a download; such files are
        // left out before their size on disk is asked for.
        if (compressSkipFiles().contains(lower) || platform::IsCloudOnly(&e.Info)) return false;
        std::string ext = extOf(e.Name);
        int64_t size = e.Info.Size;
        auto measured = platform::SizeOnDisk(e.Path);
        // If measuring fails, the full length is assumed, so the file doesn't look compressed and
        // stays eligible.
        int64_t onDisk = measured ? *measured : size;
        // The first matching test wins: a 4,000-byte file with a skipped extension is "small", not
        // "ext".
        std::string cls;
        if (size < kSmallFile)
            cls = "small";
        else if (looksCompressed(size, onDisk))
            cls = "compressed";
        else if (platform::HasReparseAttr(&e.Info) || skipExt.contains(ext))
            cls = "ext";
        visit(e.Path, size, onDisk, ext, cls);
        return false;
    });
}

// env.Guard must be set, as it is dereferenced without a test. A volume other than NTFS is still
// analysed, with Supported false and a warning, whereas RunCompression refuses it.
core::Result<CompressAnalysis> AnalyzeCompression(const core::Context& ctx, jobs::Job& job,
                                                  const Env& env, std::string_view folder) {
    if (auto st = CheckCompressTarget(folder, *env.Guard); !st) return core::Fail(st.error());
    CompressAnalysis a;
    a.Folder = std::string(folder);
    a.FS = platform::FSType(folder);
    a.Supported = core::EqualFold(a.FS, "NTFS");
    if (!a.Supported)
        a.Warnings.push_back("Transparent LZX compression requires NTFS (this volume is " + a.FS +
                             ").");
    if (!env.Guard->Protected().empty())
        a.Warnings.push_back("Active database datadirs are skipped automatically.");

    job.SetPhase("Analysing " + a.Folder);
    // The map keeps extensions in alphabetical order, which the stable sort below preserves for
    // rows of equal size.
    std::map<std::string, ExtInfo> rows;
    auto st = walkCompressible(
        ctx, folder, env, &job.Prog,
        [&](const std::string&, int64_t size, int64_t onDisk, const std::string& ext,
            const std::string& cls) {
            a.Files++;
            a.Logical += size;
            a.OnDisk += onDisk;
            if (!cls.empty()) {
                (cls == "small" ? a.Small : cls == "compressed" ? a.Compressed : a.Skipped)++;
                // A file that won't be compressed keeps its present size in the estimate, so
                // EstAfter covers the whole folder and can be compared with OnDisk.
                a.EstAfter += onDisk;
                return;
            }
            // Based on the file length, not its size on disk: a 20,000-byte .exe is estimated at
            // 11,000 bytes. The cast drops any fraction.
            auto est = static_cast<int64_t>(static_cast<double>(size) * estimateRatio(ext));
            a.Eligible++;
            a.EligibleLogical += size;
            a.EstAfter += est;
            ExtInfo& row = rows[ext];
            row.Ext = ext.empty() ? "(none)" : ext;
            row.Files++;
            row.Logical += size;
            row.OnDisk += onDisk;
            row.Est += est;
        });
    if (!st) return core::Fail(st.error());
    // Eligible files take up at least nine tenths of their length and the highest ratio is 0.65,
    // so the difference isn't negative now; the clamp would matter if a ratio were raised above
    // 0.9.
    a.EstSaving = std::max<int64_t>(0, a.OnDisk - a.EstAfter);
    // 300 logical bytes on 200 disk bytes give 1.5. With nothing on disk the ratio is set to 1 to
    // avoid dividing by zero.
    a.Ratio = a.OnDisk == 0 ? 1 : static_cast<double>(a.Logical) / static_cast<double>(a.OnDisk);
    for (auto& [ext, row] : rows) a.ByExt.push_back(std::move(row));
    std::stable_sort(a.ByExt.begin(), a.ByExt.end(),
                     [](const ExtInfo& x, const ExtInfo& y) { return x.Logical > y.Logical; });
    // Cutting after the sort keeps the extensions with the most data. The totals above still
    // include the dropped rows.
    if (a.ByExt.size() > kMaxByExt) a.ByExt.resize(kMaxByExt);
    return a;
}

namespace {

struct workItem {
    std::string path;
    int64_t size = 0;
    int64_t onDisk = 0;
};

// Can be called repeatedly, as it derives both figures from the running sums. Saved goes negative
// when files grow, as in decompression, and Ratio is left alone while After is zero.
void finishFigures(CompressResult& r) {
    r.Saved = r.Before - r.After;
    if (r.After > 0) r.Ratio = static_cast<double>(r.Logical) / static_cast<double>(r.After);
}

// A run in which files failed and none was done did not do its work: it
// ends as a failure that names the count and the first reason.
std::optional<core::Error> nothingDone(const CompressResult& r, bool decompress) {
    // Errors.front() below is valid because the first failure is always recorded. Files in use or
    // without benefit don't count as failures, so a run of only those is no error.
    if (r.Failed == 0 || r.Compressed > 0) return std::nullopt;
    return core::Error::New(
        core::Format("no file was %s: %lld failed (%s)", decompress ? "decompressed" : "compressed",
                     static_cast<long long>(r.Failed), r.Errors.front().c_str()));
}

}  // namespace

// A refusal before work starts returns an error without a result. Once files are being processed,
// an error comes with the figures reached so far.
CompressOutcome RunCompression(const core::Context& ctx, jobs::Job& job, const Env& env,
                               std::string_view folder, std::string_view algo, bool decompress) {
    if (auto st = CheckCompressTarget(folder, *env.Guard); !st) return {std::nullopt, st.error()};
    std::string fs = platform::FSType(folder);
    if (!core::EqualFold(fs, "NTFS"))
        return {std::nullopt,
                core::Error::New("transparent compression requires NTFS (volume is " + fs + ")")};
    auto algorithm = platform::AlgoByName(algo);
    if (!algorithm.ok)
        return {std::nullopt, core::Error::New("unknown algorithm " + core::Quote(algo))};

    CompressResult r;
    r.Folder = std::string(folder);
    // An empty name that AlgoByName accepts is reported as LZX.
    r.Algorithm = algo.empty() ? "LZX" : upper(algo);

    job.SetPhase("Preparing file list");
    std::vector<workItem> work;
    int64_t total = 0;
    // The listing gets its own progress counter, so that job.Prog starts the real work without the
    // listed bytes. Its current path is set by hand in the callback instead.
    fsx::Progress listing;
    auto st = walkCompressible(ctx, folder, env, &listing,
                               [&](const std::string& path, int64_t size, int64_t onDisk,
                                   const std::string&, const std::string& cls) {
                                   job.Prog.SetCurrent(path);
                                   // Decompression goes by the sizes alone and ignores the class,
                                   // so a 5,000-byte file taking 4,000 on disk is taken although
                                   // it is classed as small.
                                   bool take =
                                       decompress ? looksCompressed(size, onDisk) : cls.empty();
                                   if (!take) return;
                                   work.push_back({path, size, onDisk});
                                   total += size;
                               });
    if (!st) return {std::nullopt, st.error()};
    job.TotalBytes = total;
    job.TotalItems = static_cast<int64_t>(work.size());
    job.SetPhase(decompress ? "Decompressing" : "Compressing with " + r.Algorithm);

    // Files are changed only after the whole list is built, which gives the job its totals up
    // front and keeps the walk from measuring files already altered.
    for (const auto& w : work) {
        // Leaves the loop instead of returning, so that the figures are completed below and
        // returned with the cancel error.
        if (ctx.Err()) break;
        job.Prog.SetCurrent(w.path);
        core::Status done = decompress ? platform::WofDecompress(w.path)
                                       : platform::WofCompress(w.path, algorithm.algorithm);
        auto measured = platform::SizeOnDisk(w.path);
        // The size is measured even after a failure. If that can't be done, the earlier size is
        // used, so the file shows no saving.
        int64_t after = measured ? *measured : w.onDisk;
        r.Files++;
        r.Logical += w.size;
        r.Before += w.onDisk;
        r.After += after;
        if (done) {
            // Each file lands in exactly one of these counters, so together they add up to Files.
            r.Compressed++;
        } else if (decompress && done.error().Is(platform::ErrNotCompressed())) {
            r.NotCompressed++;
        } else if (done.error().Is(platform::ErrNotBeneficial())) {
            r.NotBenefit++;
        } else if (done.error().Is(platform::ErrInUse())) {
            r.InUse++;
        } else {
            r.Failed++;
            if (r.Errors.size() < kMaxErrors)
                r.Errors.push_back(w.path + ": " + done.error().Message());
            // This error ends the whole run instead of moving to the next file. The file is
            // already in the sums, but the job's progress isn't advanced for it.
            if (done.error().Is(platform::ErrUnsupported())) {
                finishFigures(r);
                return {r, done.error()};
            }
        }
        job.Prog.Bytes += w.size;
        job.DoneItems++;
        finishFigures(r);
        job.Stat("before", r.Before);
        job.Stat("after", r.After);
        job.Stat("saved", r.Saved);
        if (r.After > 0) job.Stat("ratio", r.Ratio);
    }
    finishFigures(r);
    // A cancel is reported ahead of nothingDone, so a stopped run isn't described as one in which
    // no file could be processed.
    if (auto err = ctx.Err()) return {r, *err};
    return {r, nothingDone(r, decompress)};
}

}  // namespace modules
