/*
 * Groups indexed files by the website their download note names. originRoots gives the folders to
 * look in, and buildOrigins marks the index entries beneath them, reads each candidate file's note
 * and gathers sites by host before sorting and trimming them. originsGone later filters such a
 * result against an index without reading notes again, and ToJson writes the reply. The functions
 * share no state: the index, roots and deadline are passed in.
 */
#include "server/origins.h"

#include <algorithm>
#include <map>

#include "core/timeutil.h"
#include "core/winpath.h"
#include "fsx/paths.h"
#include "platform/origin.h"
#include "platform/paths.h"

namespace server {

namespace {

core::Json fileJson(const OriginFile& f) {
    return core::Json{
        {"path", f.Path}, {"name", f.Name}, {"size", f.Size}, {"mod", f.Mod}, {"kind", f.Kind}};
}

core::Json siteJson(const OriginSite& s) {
    core::Json out{{"host", s.Host}, {"count", s.Count}, {"size", s.Size}};
    if (!s.Flag.empty()) out["flag"] = s.Flag;
    core::Json files = core::Json::array();
    for (const auto& f : s.Files) files.push_back(fileJson(f));
    out["files"] = std::move(files);
    if (s.More != 0) out["more"] = s.More;
    return out;
}

// Which entries lie within one of the roots: the roots' own entries are
// found once, and each folder inherits its parent's answer (every folder
// comes after the folder that holds it), so an entry outside the roots
// costs one look at its parent.
std::vector<uint8_t> withinRoots(const search::Index& x, const std::vector<std::string>& roots) {
    // One flag for each index entry, addressed by its id; a root that the index does not hold sets
    // nothing here.
    std::vector<uint8_t> inside(size_t(x.Len()), 0);
    for (const auto& root : roots) {
        if (int id = x.Find(root); id >= 0) inside[size_t(id)] = 1;
    }
    // A root of the index may itself lie within one of the roots.
    for (const auto& r : x.Children().Roots()) {
        const std::string path = x.Path(r.id);
        for (const auto& root : roots) {
            if (fsx::Within(path, root)) inside[size_t(r.id)] = 1;
        }
    }
    const auto& parent = *x.Parent;
    for (int i = 0; i < x.Len(); ++i) {
        const int p = parent[size_t(i)];
        // The p < i test keeps to parents whose flag is already final, so one forward pass is
        // enough. With Downloads at 5, a folder at 9 under it and a file at 12 in that folder,
        // flag 5 sets 9 and then 9 sets 12. The p >= 0 test must come before p is used as a place
        // in the vector.
        if (!inside[size_t(i)] && p >= 0 && p < i && inside[size_t(p)] && x.IsDir(p))
            inside[size_t(i)] = 1;
    }
    return inside;
}

// Sorts a site's files, largest first, and keeps the first 60.
OriginSite finishSite(OriginSite site) {
    std::sort(site.Files.begin(), site.Files.end(), [](const OriginFile& a, const OriginFile& b) {
        // Equal sizes fall back to the path, so the order, and with it which files are cut, is the
        // same on each run.
        return a.Size != b.Size ? a.Size > b.Size : a.Path < b.Path;
    });
    // A site with 75 files keeps 60 and gets More = 15. Count and Size are left alone and still
    // cover all 75.
    if (site.Files.size() > kOriginsFilesPerSite) {
        site.More = static_cast<int64_t>(site.Files.size() - kOriginsFilesPerSite);
        site.Files.resize(kOriginsFilesPerSite);
    }
    return site;
}

}  // namespace

core::Json ToJson(const OriginsResult& r) {
    core::Json out{{"ready", r.Ready}};
    if (!r.Built.empty()) out["built"] = r.Built;
    core::Json sites = core::Json::array();
    for (const auto& s : r.Sites) sites.push_back(siteJson(s));
    out["sites"] = std::move(sites);
    out["unknown"] = core::Json{{"count", r.UnknownCount}, {"size", r.UnknownSize}};
    out["scanned"] = r.Scanned;
    if (r.Partial) out["partial"] = true;
    return out;
}

std::vector<std::string> originRoots() {
    std::vector<std::string> roots;
    for (const char* name : {"Downloads", "Desktop", "Documents"}) {
        std::string dir = platform::KnownFolder(name);
        if (!dir.empty()) roots.push_back(std::move(dir));
    }
    // A Desktop or Documents folder that lies in OneDrive can appear twice in the list. That does
    // no harm, because withinRoots only sets flags and a file is still read once.
    for (const auto& drive : platform::OneDriveRoots()) {
        roots.push_back(core::JoinPath(drive, "Desktop"));
        roots.push_back(core::JoinPath(drive, "Documents"));
    }
    return roots;
}

OriginsResult buildOrigins(const search::Index& x, const std::vector<std::string>& roots,
                           std::chrono::steady_clock::time_point deadline) {
    OriginsResult res;
    res.Ready = true;
    res.Built = core::RFC3339(x.Built.At);
    const std::vector<uint8_t> inside = withinRoots(x, roots);
    std::map<std::string, OriginSite> byHost;
    const auto& parent = *x.Parent;
    for (int i = 0; i < x.Len() && res.Scanned < kOriginsMaxNotes; ++i) {
        // Index roots are skipped before the next line uses the parent as a place in the flags,
        // since a root has no parent entry to look up.
        if (x.IsRoot(i) || x.IsDir(i) || x.IsGone(i)) continue;
        if (!inside[size_t(parent[size_t(i)])]) continue;
        // The clock is looked at before each note, so a read already under way is not cut off, and
        // what was gathered until then is still sorted and returned.
        if (std::chrono::steady_clock::now() >= deadline) {
            res.Partial = true;
            break;
        }
        std::string path = x.Path(i);
        auto origin = platform::ReadOrigin(path);
        // Counted before the result is checked, so a file without a readable note also uses up one
        // of the kOriginsMaxNotes reads.
        ++res.Scanned;
        if (!origin) continue;
        const std::string_view name = x.Name(i);
        std::string kind = search::KindOf(name, false);
        OriginFile f{std::move(path), std::string(name), (*x.Size)[size_t(i)], (*x.Mod)[size_t(i)],
                     kind.empty() ? "other" : kind};
        // A note that names no host adds to the unknown totals only; its file is not listed under
        // any site.
        if (origin->Host.empty()) {
            ++res.UnknownCount;
            res.UnknownSize += f.Size;
            continue;
        }
        OriginSite& site = byHost[origin->Host];
        site.Host = origin->Host;
        ++site.Count;
        site.Size += f.Size;
        if (f.Kind == "app") site.Flag = "installers";
        site.Files.push_back(std::move(f));
    }
    for (auto& [_, site] : byHost) res.Sites.push_back(finishSite(std::move(site)));
    std::sort(res.Sites.begin(), res.Sites.end(), [](const OriginSite& a, const OriginSite& b) {
        return a.Size != b.Size ? a.Size > b.Size : a.Host < b.Host;
    });
    return res;
}

// Works on a copy, so the caller's result stays whole and can be filtered again. Only listed files
// are looked up: if a site has Count 75 and its 60 listed files are all gone, it stays with Count
// 15, More 15 and an empty list. The unknown totals are carried over unchanged.
OriginsResult originsGone(const OriginsResult& r, const search::Index& x) {
    OriginsResult out = r;
    out.Sites.clear();
    for (const auto& s : r.Sites) {
        OriginSite site = s;
        site.Files.clear();
        for (const auto& f : s.Files) {
            // Has goes down the path through the index's child lookup.
            if (x.Has(f.Path)) {
                site.Files.push_back(f);
            } else {
                --site.Count;
                site.Size -= f.Size;
            }
        }
        if (site.Count > 0) out.Sites.push_back(std::move(site));
    }
    return out;
}

}  // namespace server
