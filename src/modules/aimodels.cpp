// The module "aimodels": finding local AI model weights and removing Ollama
// models without breaking the models that stay.
#include "modules/aimodels.h"

#include <algorithm>
#include <set>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "modules/features.h"
#include "modules/names.h"
#include "modules/readers.h"
#include "modules/registry.h"
#include "platform/bigfile.h"
#include "platform/drives.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"

namespace modules {

namespace {

constexpr int64_t kMiB = 1 << 20;
// Upper limit for one Ollama manifest, 1,048,576 bytes; readOllamaAll rejects anything larger.
constexpr int64_t kMaxManifest = kMiB;
constexpr const char* kRedownload = "Can be downloaded again from the app or website it came from.";
constexpr const char* kCatOther = "Other model files";

// The marker is the lower-case start of a folder or file name, which guessAIApp looks for right
// after a backslash; the name is what the user sees.
struct aiApp {
    const char* marker;
    const char* name;
};
// The order matters because the first match wins: "D:\StabilityMatrix\ComfyUI\x.ckpt" holds two
// markers and is reported as ComfyUI.
constexpr aiApp kAIApps[] = {
    {"comfyui", "ComfyUI"},
    {"stable-diffusion-webui", "Stable Diffusion web UI"},
    {"sd-webui", "Stable Diffusion web UI"},
    {"fooocus", "Fooocus"},
    {"invokeai", "InvokeAI"},
    {"text-generation-webui", "Text generation web UI"},
    {"koboldcpp", "KoboldCpp"},
    {"stability matrix", "Stability Matrix"},
    {"stabilitymatrix", "Stability Matrix"},
    {"forge", "Forge"},
    {"swarmui", "SwarmUI"},
    {"msty", "Msty"},
    {"anythingllm", "AnythingLLM"},
    {"pinokio", "Pinokio"},
};

// Entries are lower-case and keep the dot, the form modelFileSized builds before it looks one up.
const std::set<std::string, std::less<>>& modelExt() {
    static const std::set<std::string, std::less<>> ext = {
        ".gguf", ".safetensors", ".ckpt", ".pt", ".pth", ".bin", ".onnx", ".ggml"};
    return ext;
}

std::string envOrEmpty(std::string_view name) {
    return platform::Getenv(name).value_or("");
}

// Turns a manifest's digest into the file name used under "blobs": "sha256:ab12" becomes
// "sha256-ab12". Sizing in blobPath and pruning in pruneBlobs both depend on this one mapping.
std::string blobName(std::string_view digest) {
    std::string name(digest);
    if (size_t colon = name.find(':'); colon != std::string::npos) name[colon] = '-';
    return name;
}

// Common start of the items listed here: for review, not preselected, deletable through the
// Recycle Bin. Size is left to the caller, and scanOllama replaces the action and turns the
// Recycle Bin off.
Item modelItem(std::string_view category, std::string_view title, std::string_view path,
               std::string_view kind, std::string_view app, std::string note) {
    Item it;
    it.Module = "aimodels";
    it.Category = category;
    it.Title = title;
    it.Path = path;
    it.Risk = kRiskReview;
    it.Selected = false;
    it.Actions = {"delete"};
    it.Recycle = true;
    it.Note = std::move(note);
    it.Meta["kind"] = kind;
    it.Meta["app"] = app;
    it.ID = ItemID("aimodels", path, kind);
    return it;
}

// The added backslash keeps whole folder names apart: "c:\models" covers "c:\models\a.gguf" but
// not "c:\models2\a.gguf". The key must come from fsx::Norm, as the covered entries do.
bool isCovered(const std::set<std::string>& covered, const std::string& key) {
    return std::any_of(covered.begin(), covered.end(),
                       [&](const std::string& c) { return key.starts_with(c + "\\"); });
}

// Shared by the scans of one run. `covered` holds the normalised folders that a specific scan has
// dealt with, so that walkForModels does not list their models a second time.
struct scanState {
    const core::Context& ctx;
    jobs::Job& job;
    std::vector<Item> items;
    std::set<std::string> covered;
};

// Drops an item that cannot be sized or is below minSize. Folders are passed with 1 MiB to leave
// out near-empty ones; files come with 0 because modelFile has already tested their size.
void addSized(scanState& s, Item it, int64_t minSize) {
    if (!sizeItem(s.ctx, &s.job, it)) return;
    if (it.Size < minSize) return;
    s.items.push_back(std::move(it));
}

// One app model folder of LM Studio or Jan.
core::Status scanAppFolder(scanState& s, std::string_view app, const std::string& folder) {
    // An app that is not installed is no error; the one failure this routine returns is a
    // cancelled context.
    if (!fsx::IsDir(folder)) return core::Ok();
    s.covered.insert(fsx::Norm(folder));
    auto entries = platform::ReadDir(folder);
    if (!entries) return core::Ok();
    for (const auto& e : *entries) {
        if (auto err = s.ctx.Err()) return core::Fail(*err);
        std::string path = core::JoinPath(folder, e.Name);
        if (e.IsDir) {
            auto subs = platform::ReadDir(path);
            // An LM Studio folder that holds nothing but folders is taken as a publisher, and each
            // subfolder becomes an item: "acme" with "a" and "b" gives "acme / a" and "acme / b".
            // A single loose file, an empty folder or a failed listing makes the folder one item
            // itself.
            bool publisher = app == "LM Studio" && subs && !subs->empty() &&
                             std::all_of(subs->begin(), subs->end(),
                                         [](const platform::FileInfo& f) { return f.IsDir; });
            if (publisher) {
                for (const auto& sub : *subs)
                    addSized(s,
                             modelItem(app, e.Name + " / " + sub.Name,
                                       core::JoinPath(path, sub.Name), "folder", app, kRedownload),
                             kMiB);
            } else {
                addSized(s, modelItem(app, e.Name, path, "folder", app, kRedownload), kMiB);
            }
        } else if (modelFile(e.Name, path)) {
            addSized(s, modelItem(app, e.Name, path, "file", app, kRedownload), 0);
        }
    }
    return core::Ok();
}

void scanHub(scanState& s) {
    std::string hub = hfHubDir();
    if (!fsx::IsDir(hub)) return;
    // Marked before the listing, so the wide walk stays out even when the folder cannot be read.
    s.covered.insert(fsx::Norm(hub));
    auto entries = platform::ReadDir(hub);
    if (!entries) return;
    for (const auto& e : *entries) {
        if (!e.IsDir) continue;
        // Folders that do not follow the cache's naming scheme are not downloads and are passed
        // over.
        auto repo = hubRepo(e.Name);
        if (!repo) continue;
        addSized(s,
                 modelItem(
                     repo->category, repo->title, core::JoinPath(hub, e.Name), "hf", "Hugging Face",
                     std::string("Downloaded by Python tools (transformers, diffusers\u2026). ") +
                         kRedownload),
                 kMiB);
    }
}

void scanGPT4All(scanState& s) {
    std::string folder = core::JoinPath({platform::LocalAppData(), "nomic.ai", "GPT4All"});
    // A failed listing also stands for "not installed"; the folder is marked as covered only after
    // it could be read.
    auto entries = platform::ReadDir(folder);
    if (!entries) return;
    s.covered.insert(fsx::Norm(folder));
    for (const auto& e : *entries) {
        std::string path = core::JoinPath(folder, e.Name);
        if (e.IsDir || !modelFile(e.Name, path)) continue;
        addSized(s, modelItem("GPT4All", e.Name, path, "file", "GPT4All", kRedownload), 0);
    }
}

core::Status walkForModels(scanState& s) {
    std::string home = platform::Home();
    // The number is the walk's depth limit: 12 levels below the home folder, but 7 on whole
    // drives.
    std::vector<std::pair<std::string, int>> roots = {{home, 12}};
    std::string homeVolume = core::VolumeName(home);
    for (const auto& d : platform::Drives()) {
        // The home volume is left out because its home folder is already a root. With a home on
        // C:, a fixed D: is walked from its top, while C: is searched below home only.
        if (d.Type != "fixed" || core::EqualFold(core::VolumeName(d.Root), homeVolume)) continue;
        roots.emplace_back(d.Root, 7);
    }
    const std::string sysRoot = sysRootNorm();
    for (const auto& [root, depth] : roots) {
        fsx::WalkOptions opts;
        opts.MaxDepth = depth;
        opts.Progress = &s.job.Prog;
        auto visit = [&](const fsx::Entry& e) {
            // For a folder, true keeps the walk from going down into it: covered folders, the
            // Windows folder, names from skipModelDir and the undo hold.
            if (e.IsDir) {
                std::string key = fsx::Norm(e.Path);
                return s.covered.contains(key) || (!sysRoot.empty() && key == sysRoot) ||
                       skipModelDir(e.Name) || fsx::InHold(key);
            }
            // The tests on the entry's own facts come first, so that paths are normalised just for
            // the few files that could be models.
            if (platform::IsCloudOnly(&e.Info) || !modelFileSized(e.Name, e.Info.Size))
                return false;
            // Covered folders are already skipped on the way down; this catches files when the
            // walk itself started inside one, as with a store set above the home folder.
            if (isCovered(s.covered, fsx::Norm(e.Path))) return false;
            std::string app = guessAIApp(e.Path);
            Item it = modelItem(kCatOther, e.Name, e.Path, "file", app,
                                std::string("Model weights. ") + kRedownload);
            // All these items share one category, so the group is what lets orderItems keep each
            // app's files together.
            it.Group = app;
            it.Size = e.Info.Size;
            it.Files = 1;
            it.Modified = e.Info.ModTime;
            s.items.push_back(std::move(it));
            return false;
        };
        (void)fsx::Walk(s.ctx, root, opts, visit);
        // The walk's own status is dropped so that one unreadable root does not lose the rest of
        // the report; cancellation is read from the context instead.
        if (auto err = s.ctx.Err()) return core::Fail(*err);
    }
    return core::Ok();
}

// Larger categories first (ties in order of appearance), then by group,
// then largest first.
void orderItems(std::vector<Item>& items) {
    std::map<std::string, int64_t> total;
    std::map<std::string, size_t> first;
    for (size_t i = 0; i < items.size(); ++i) {
        total[items[i].Category] += items[i].Size;
        // try_emplace keeps the first index seen. Without this tie-break, two categories with
        // equal totals would compare as equal and their items could mix.
        first.try_emplace(items[i].Category, i);
    }
    // Categories compare by their sum, not by their largest item: two files of 2 GB go before a
    // category with one of 3 GB. The maps hold every category before sorting starts, so the
    // lookups add nothing.
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (a.Category != b.Category) {
            int64_t ta = total[a.Category], tb = total[b.Category];
            if (ta != tb) return ta > tb;
            return first[a.Category] < first[b.Category];
        }
        if (a.Group != b.Group) return a.Group < b.Group;
        return a.Size > b.Size;
    });
}

// Removes the blobs of a store that no remaining manifest lists.
void pruneBlobs(jobs::Job& job, fsx::Guard& guard, const std::string& store, ActionResult& res) {
    // Holds blob file names rather than digests, so that directory entries can be compared
    // directly.
    std::set<std::string> referenced;
    if (auto read = readOllamaAll(store)) {
        if (!read->rejected.empty()) {
            // An unreadable manifest may list any blob: judging blobs without
            // it would delete data a model still needs.
            res.Messages.push_back("No data files were removed from " + store +
                                   ": the model file " + read->rejected.front() +
                                   " could not be read");
            return;
        }
        for (const auto& [path, layers] : read->manifests)
            for (const auto& d : layers) referenced.insert(blobName(d));
    }
    std::string blobs = core::JoinPath(store, "blobs");
    auto entries = platform::ReadDir(blobs);
    if (!entries) return;
    for (const auto& e : *entries) {
        // A blob is a candidate only if it has the "sha256-" prefix, is unlisted and does not end
        // in "-partial", the mark of an unfinished download.
        if (e.IsDir || referenced.contains(e.Name) || !e.Name.starts_with("sha256-") ||
            e.Name.ends_with("-partial"))
            continue;
        std::string path = core::JoinPath(blobs, e.Name);
        if (auto st = guard.Check(path); !st) {
            res.fail(path, st.error());
            continue;
        }
        // The size has to be read before the removal, as it cannot be read afterwards. A blob that
        // vanished meanwhile is passed over without a failure line.
        auto info = platform::Lstat(path);
        if (!info) continue;
        // A blob that cannot be removed does not stop the others. It stays unreferenced, so a
        // later prune of the same store tries it again.
        if (auto st = platform::RemoveFile(path); !st) {
            res.fail(path, core::Error::WithCause(
                               "could not remove (is Ollama running? quit it and try again): " +
                                   st.error().Message(),
                               st.error()));
            continue;
        }
        res.Freed += info->Size;
        job.Prog.Bytes += info->Size;
    }
}

}  // namespace

// A non-empty OLLAMA_MODELS replaces the default folder; an empty value counts as unset.
std::string OllamaDir() {
    std::string env = envOrEmpty("OLLAMA_MODELS");
    if (!env.empty()) return env;
    return core::JoinPath({platform::Home(), ".ollama", "models"});
}

// HF_HUB_CACHE names the hub folder itself and wins; HF_HOME names its parent, so "D:\hf" gives
// "D:\hf\hub".
std::string hfHubDir() {
    if (std::string v = envOrEmpty("HF_HUB_CACHE"); !v.empty()) return v;
    if (std::string v = envOrEmpty("HF_HOME"); !v.empty()) return core::JoinPath(v, "hub");
    return core::JoinPath({platform::Home(), ".cache", "huggingface", "hub"});
}

// Sorts each file found below "manifests" into parsed or rejected, instead of dropping the bad
// ones, because pruneBlobs must know when its list of references is incomplete. A store without
// that folder is an error.
core::Result<OllamaRead> readOllamaAll(std::string_view store) {
    std::string root = core::JoinPath(store, "manifests");
    if (!fsx::IsDir(root)) return core::Fail("no Ollama models");
    OllamaRead out;
    auto visit = [&](const fsx::Entry& e) {
        if (e.IsDir) return false;
        std::optional<std::vector<std::string>> layers;
        // The size is tested before reading, to avoid loading a huge file, and again on the text,
        // since the file may have grown in between.
        if (e.Info.Size <= kMaxManifest) {
            if (auto text = core::ReadFile(e.Path); text && text->size() <= kMaxManifest)
                layers = ollamaLayers(*text);
        }
        if (layers)
            out.manifests.emplace(e.Path, std::move(*layers));
        else
            out.rejected.push_back(e.Path);
        return false;
    };
    // The background context keeps the caller's cancellation from cutting the list short, which
    // would leave out references.
    if (auto st = fsx::Walk(core::Context::Background(), root, {}, visit); !st)
        return core::Fail(st.error());
    return out;
}

// Leaves out the rejected files, which is fine for showing models. Code that decides what to
// delete needs readOllamaAll.
core::Result<OllamaManifests> readOllama(std::string_view store) {
    auto read = readOllamaAll(store);
    if (!read) return core::Fail(read.error());
    return std::move(read->manifests);
}

// The digest is text out of a manifest, so its form is checked before it becomes part of a path; a
// malformed one gives nullopt.
std::optional<std::string> blobPath(std::string_view store, std::string_view digest) {
    if (!isSha256Digest(digest)) return std::nullopt;
    return core::JoinPath({store, "blobs", blobName(digest)});
}

// Builds the name from the last parts of the path: "host\library\llama3\8b" becomes "llama3:8b",
// and "host\acme\llama3\8b" becomes "acme/llama3:8b". With fewer than two parts the path itself is
// returned, with forward slashes.
std::string ollamaTitle(std::string_view relative) {
    std::string rel = core::ReplaceAll(relative, "\\", "/");
    auto parts = core::Split(rel, "/");
    size_t n = parts.size();
    if (n < 2) return rel;
    std::string title = parts[n - 2] + ":" + parts[n - 1];
    if (n >= 3 && parts[n - 3] != "library") title = parts[n - 3] + "/" + title;
    return title;
}

core::Result<std::vector<Item>> scanOllama(std::string_view store) {
    auto manifests = readOllama(store);
    if (!manifests) return core::Fail(manifests.error());
    // Counts the listings of each digest over all manifests first, since a layer can be called
    // shared only once every manifest has been seen.
    std::map<std::string, int> refs;
    for (const auto& [path, layers] : *manifests)
        for (const auto& d : layers) refs[d]++;
    std::string root = core::JoinPath(store, "manifests");
    std::vector<Item> items;
    for (const auto& [path, layers] : *manifests) {
        int64_t own = 0, shared = 0;
        for (const auto& d : layers) {
            auto blob = blobPath(store, d);
            if (!blob) continue;
            auto info = platform::Lstat(*blob);
            if (!info) continue;
            (refs[d] < 2 ? own : shared) += info->Size;
        }
        std::string note =
            std::string("Removed the same way as \u201collama rm\u201d. ") + kRedownload;
        if (shared > 0)
            note = "Shares " + human(shared) +
                   " with other Ollama models (kept while they need it). " + note;
        Item it = modelItem("Ollama", ollamaTitle(path.substr(root.size() + 1)), path, "ollama",
                            "Ollama", note);
        // The item's path is just the small manifest, so a plain delete would leave the weights
        // behind; this action prunes the blobs as well.
        it.Actions = {"ollama-remove"};
        it.Recycle = false;
        it.Size = own;
        // One file per layer plus the manifest itself.
        it.Files = static_cast<int64_t>(layers.size()) + 1;
        if (auto info = platform::Lstat(path)) it.Modified = info->ModTime;
        // RemoveOllamaModels needs the store to verify the path and to prune, and refuses an item
        // without it.
        it.Meta["store"] = store;
        items.push_back(std::move(it));
    }
    return items;
}

// Splits at the first "--": "models--acme--tiny" gives the kind "models" and the title
// "acme/tiny". Spaces are filed with the datasets; any other kind gives nullopt.
std::optional<HubRepo> hubRepo(std::string_view folderName) {
    size_t sep = folderName.find("--");
    if (sep == std::string_view::npos) return std::nullopt;
    std::string_view kind = folderName.substr(0, sep);
    HubRepo repo;
    if (kind == "models")
        repo.category = "Hugging Face models";
    else if (kind == "datasets" || kind == "spaces")
        repo.category = "Hugging Face datasets";
    else
        return std::nullopt;
    repo.title = core::ReplaceAll(folderName.substr(sep + 2), "--", "/");
    return repo;
}

bool modelFileSized(std::string_view name, int64_t size) {
    size_t dot = name.rfind('.');
    size_t sep = name.find_last_of("\\/");
    // The last dot must come after the last separator; otherwise it belongs to a folder, as in
    // "v1.5\weights".
    if (dot == std::string_view::npos || (sep != std::string_view::npos && sep > dot)) return false;
    std::string ext = core::ToLower(name.substr(dot));
    if (!modelExt().contains(ext)) return false;
    // These extensions are also used for much that is not a model, so they need 500 MiB instead of
    // 200: a 300 MiB ".gguf" counts, a 300 MiB ".bin" does not.
    bool generic = ext == ".pt" || ext == ".bin" || ext == ".pth" || ext == ".onnx";
    return size >= (generic ? 500 : 200) * kMiB;
}

// For callers that have no size at hand; a file that cannot be read is not a model.
bool modelFile(std::string_view name, std::string_view path) {
    auto info = platform::Stat(path);
    return info && modelFileSized(name, info->Size);
}

// Compares the bare name at any depth, ignoring case, so new entries must be lower-case. Several
// belong to apps that have their own scan.
bool skipModelDir(std::string_view folderName) {
    static const std::set<std::string, std::less<>> names = {".git",
                                                             "winsxs",
                                                             ".ollama",
                                                             "windows",
                                                             ".lmstudio",
                                                             "lm-studio",
                                                             "steamapps",
                                                             "huggingface",
                                                             "programdata",
                                                             "windowsapps",
                                                             "$recycle.bin",
                                                             "node_modules",
                                                             "program files",
                                                             "program files (x86)",
                                                             "system volume information"};
    return names.contains(core::ToLower(folderName));
}

std::string guessAIApp(std::string_view path) {
    std::string lower = core::ToLower(path);
    // The leading backslash ties the marker to the start of a name: "\ComfyUI_portable\" matches
    // "comfyui", "\my-comfyui\" does not.
    for (const auto& app : kAIApps)
        if (lower.find(std::string("\\") + app.marker) != std::string::npos) return app.name;
    return "Elsewhere";
}

// Stays empty when the variable is unset, which walkForModels tests for before comparing.
std::string sysRootNorm() {
    std::string root = envOrEmpty("SystemRoot");
    return root.empty() ? std::string() : fsx::Norm(root);
}

core::Result<Report> ScanAIModels(const core::Context& ctx, jobs::Job& job, const Env&) {
    // The order of the scans matters: the specific ones fill `covered`, and walkForModels, which
    // relies on it, runs last.
    scanState s{ctx, job, {}, {}};
    job.SetPhase("Looking for Ollama models");
    std::string store = OllamaDir();
    // A store that cannot be read adds no items and does not fail the scan.
    if (auto ollama = scanOllama(store)) {
        for (auto& it : *ollama) s.items.push_back(std::move(it));
        s.covered.insert(fsx::Norm(store));
    }

    job.SetPhase("Looking for LM Studio, Jan and Hugging Face models");
    std::string home = platform::Home();
    const std::pair<const char*, std::string> appFolders[] = {
        {"LM Studio", core::JoinPath({home, ".lmstudio", "models"})},
        {"LM Studio", core::JoinPath({home, ".cache", "lm-studio", "models"})},
        {"Jan", core::JoinPath({home, "jan", "models"})},
        {"Jan", core::JoinPath({platform::RoamingAppData(), "Jan", "data", "models"})},
    };
    for (const auto& [app, folder] : appFolders)
        if (auto st = scanAppFolder(s, app, folder); !st) return core::Fail(st.error());
    scanHub(s);
    scanGPT4All(s);

    job.SetPhase("Looking for other model files");
    if (auto st = walkForModels(s); !st) return core::Fail(st.error());

    orderItems(s.items);
    Report report;
    report.Module = "aimodels";
    report.Items = std::move(s.items);
    // The summary line appears only when something was found. Its total adds the item sizes, so
    // blobs shared between Ollama models are not in it.
    if (!report.Items.empty()) {
        int64_t total = 0;
        for (const auto& it : report.Items) total += it.Size;
        report.Info.push_back({"AI models on this PC",
                               std::to_string(report.Items.size()) + " \u00b7 " + human(total),
                               ""});
    }
    report.Finish();
    return report;
}

ActionOutcome RemoveOllamaModels(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                                 const std::vector<Item>& items) {
    ActionResult res;
    res.Action = "ollama-remove";
    // Pruning waits until all chosen manifests are gone: a blob shared by two chosen models is
    // free only after both are removed. The set makes each store be pruned once.
    std::set<std::string> stores;
    for (const auto& it : items) {
        auto store = it.Meta.find("store");
        std::string manifests =
            store == it.Meta.end() ? std::string() : core::JoinPath(store->second, "manifests");
        // The manifest must lie strictly inside the store's "manifests" folder; both sides are
        // normalised, and the backslash rules out the folder itself and names that merely begin
        // alike.
        if (manifests.empty() || !fsx::Norm(it.Path).starts_with(fsx::Norm(manifests) + "\\")) {
            res.fail(it.Path, core::Error::New("not an Ollama model"));
            continue;
        }
        if (auto st = guard.Check(it.Path); !st) {
            res.fail(it.Path, st.error());
            continue;
        }
        // A manifest that is already gone counts as removed, so its store still gets pruned.
        if (auto st = platform::RemoveFile(it.Path); !st && !platform::IsNotExist(st.error())) {
            res.fail(it.Path, st.error());
            continue;
        }
        res.Items++;
        res.Paths.push_back(it.Path);
        stores.insert(store->second);
        job.Logf("Removed Ollama model %s", it.Title.c_str());
    }
    for (const auto& store : stores) {
        // Cancellation is looked at between stores and returns the partial result along with the
        // error, as the manifests are already removed.
        if (auto err = ctx.Err()) return {std::move(res), *err};
        pruneBlobs(job, guard, store, res);
    }
    return {std::move(res), std::nullopt};
}

namespace {

// Initialising this constant is what registers the module and its action; the action is added only
// if the module's registration returned true.
const bool registered =
    RegisterModule({.ID = "aimodels", .Title = "AI models", .Scan = ScanAIModels}) &&
    RegisterAction({.Name = "ollama-remove", .Run = GuardedItems(RemoveOllamaModels)});

}  // namespace

}  // namespace modules
