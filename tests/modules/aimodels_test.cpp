/*
 * Tests how AI model files, hub folders and Ollama stores become report items, and how removing an
 * Ollama model frees its blobs. The plain tests call the helpers for size floors, titles, skipped
 * folders and digest paths directly. The fixture builds a store in a fake profile: blobs are
 * written first, manifests then name them by digest, a scan turns the manifests into items, and
 * those items go to the removal, whose result is compared with what remains on disk. Drives and
 * environment variables are pinned in the constructor, because a scan reads them.
 */
#include "modules/aimodels.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "modules/features.h"
#include "platform/seam.h"
#include "profile_fixture.h"
#include "testutil.h"

namespace modules {
namespace {

constexpr int64_t kMiB = 1 << 20;

// The floor is inclusive: .gguf passes at 200 MiB and fails at 199, while .bin fails one byte
// below 500 MiB and passes at exactly 500. Case is ignored. The last two rows show that the file
// name itself must carry the extension with its dot, so a file named "model" inside a folder
// "a.gguf" is refused even at 900 MiB.
TEST(ModelFiles, SizeFloorsAtTheirEdges) {
    struct Case {
        const char* name;
        int64_t size;
        bool model;
    } cases[] = {
        {"m.gguf", 199 * kMiB, false},    {"m.gguf", 200 * kMiB, true},
        {"MODEL.GGUF", 200 * kMiB, true}, {"m.safetensors", 200 * kMiB, true},
        {"m.bin", 400 * kMiB, false},     {"m.bin", 500 * kMiB - 1, false},
        {"m.bin", 500 * kMiB, true},      {"m.onnx", 500 * kMiB, true},
        {"m.pth", 499 * kMiB, false},     {"m.txt", 900 * kMiB, false},
        {"gguf", 900 * kMiB, false},      {"a.gguf\\model", 900 * kMiB, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(modelFileSized(c.name, c.size), c.model) << c.name << " " << c.size;
}

// The first "--" ends the kind prefix and later ones become slashes, so "datasets--org--set--v2"
// gives "org/set/v2". Spaces are filed under the datasets category. An unknown prefix, or "models"
// with no separator after it, gives no value.
TEST(ModelFiles, HubFolderNames) {
    struct Case {
        const char* folder;
        const char* category;
        const char* title;
    } cases[] = {
        {"models--org--name", "Hugging Face models", "org/name"},
        {"datasets--org--set--v2", "Hugging Face datasets", "org/set/v2"},
        {"spaces--org--demo", "Hugging Face datasets", "org/demo"},
    };
    for (const auto& c : cases) {
        auto repo = hubRepo(c.folder);
        // A fatal check, since the lines below dereference the optional.
        ASSERT_TRUE(repo) << c.folder;
        EXPECT_EQ(repo->category, c.category);
        EXPECT_EQ(repo->title, c.title);
    }
    EXPECT_FALSE(hubRepo("other--x"));
    EXPECT_FALSE(hubRepo("models"));
}

TEST(ModelFiles, AppGuessTitlesAndSkipNames) {
    EXPECT_EQ(guessAIApp("D:\\ComfyUI\\models\\x.safetensors"), "ComfyUI");
    // The app name may be just the start of a folder name, so "forgecache" counts, but "myforge"
    // below does not, because the word sits in the middle.
    EXPECT_EQ(guessAIApp("D:\\forgecache\\x.ckpt"), "Forge");
    EXPECT_EQ(guessAIApp("D:\\tools\\sd-webui\\m.ckpt"), "Stable Diffusion web UI");
    EXPECT_EQ(guessAIApp("D:\\myforge\\x.ckpt"), "Elsewhere");
    // The last part becomes the tag after a colon. The "library" namespace is left out of the
    // title while another one, such as "someone", is kept. A path with too few parts comes back
    // unchanged.
    EXPECT_EQ(ollamaTitle("registry.example\\library\\llama3\\latest"), "llama3:latest");
    EXPECT_EQ(ollamaTitle("registry.example\\someone\\tool\\v2"), "someone/tool:v2");
    EXPECT_EQ(ollamaTitle("lonely"), "lonely");
    EXPECT_TRUE(skipModelDir("Program Files (x86)"));
    EXPECT_TRUE(skipModelDir("WINDOWS"));
    EXPECT_FALSE(skipModelDir("models"));
}

// A digest read from a manifest turns into a file path that a removal may delete, so its form is
// strict: the "sha256:" prefix and then 64 lower-case hex digits. The accepted one has its colon
// replaced by a dash in the file name. Path parts, upper-case digits and another algorithm give no
// path.
TEST(ModelFiles, OnlyWellFormedDigestsBecomePaths) {
    std::string hex(64, 'a');
    EXPECT_EQ(*blobPath("C:\\s", "sha256:" + hex), "C:\\s\\blobs\\sha256-" + hex);
    EXPECT_FALSE(blobPath("C:\\s", "sha256:..\\..\\..\\Windows\\win.ini"));
    EXPECT_FALSE(blobPath("C:\\s", "sha256:" + std::string(64, 'A')));
    EXPECT_FALSE(blobPath("C:\\s", "sha512:" + hex));
}

// An Ollama store in a fixture profile.
class OllamaTest : public ::testing::Test {
  protected:
    OllamaTest() : store(core::JoinPath({p.home, ".ollama", "models"})) {
        // A copy of the active seam, so that the drive list is the one thing replaced and the
        // other hooks keep working.
        auto seam = std::make_shared<platform::Seam>(*platform::ActiveSeam());
        seam->logical_drives = [] { return std::optional<uint32_t>(1u << 2); };  // C: only
        platform::SetSeamForTests(seam);
        // With these three unset, the scan falls back to the default folders below the home
        // folder, which is where the tests write.
        p.setEnv("OLLAMA_MODELS", std::nullopt);
        p.setEnv("HF_HUB_CACHE", std::nullopt);
        p.setEnv("HF_HOME", std::nullopt);
        p.setEnv("SystemRoot", p.win);
        guard = fsx::NewGuard();
    }

    static std::string digest(char c) { return "sha256:" + std::string(64, c); }
    // The file name repeats one letter 64 times and is not a hash of the content, so a test can
    // refer to a blob by its letter. Letters must be lower-case hex digits to match the form
    // blobPath accepts.
    std::string blob(char c, int64_t size) {
        std::string path = core::JoinPath({store, "blobs", "sha256-" + std::string(64, c)});
        p.write(path, std::string(static_cast<size_t>(size), c));
        return path;
    }
    // The sizes in this JSON differ from the real file lengths on purpose of no test: a layer
    // listed with size 1 is still expected to count 1000 bytes when its blob has 1000. The path
    // returned is that of the manifest file.
    std::string manifest(const std::string& rel, std::vector<char> layers, char config) {
        std::string json = R"({"schemaVersion":2,"config":{"digest":")" + digest(config) +
                           R"(","size":10},"layers":[)";
        for (size_t i = 0; i < layers.size(); ++i)
            json +=
                std::string(i ? "," : "") + R"({"digest":")" + digest(layers[i]) + R"(","size":1})";
        json += "]}";
        return p.write(core::JoinPath({store, "manifests", "reg.example", rel}), json);
    }
    Report scan() {
        auto r = ScanAIModels(core::Context::Background(), junktest::newJob(job_, "scan"), Env{});
        EXPECT_TRUE(r);
        return r ? *r : Report{};
    }
    // A refused item is reported inside the result, so an error for the whole action is a test
    // failure here. The empty fallback lets the test go on to its own checks.
    ActionResult remove(const std::vector<Item>& items) {
        auto out = RemoveOllamaModels(core::Context::Background(), junktest::newJob(job_, "action"),
                                      *guard, items);
        EXPECT_FALSE(out.Err);
        return out.Result.value_or(ActionResult{});
    }
    // Sorting by title gives the tests fixed indexes: "alpha:latest" comes before
    // "someone/beta:v2", whatever order the report uses.
    std::vector<Item> ollamaItems(const Report& r) {
        std::vector<Item> out;
        for (const auto& it : r.Items)
            if (it.Category == "Ollama") out.push_back(it);
        std::sort(out.begin(), out.end(),
                  [](const Item& a, const Item& b) { return a.Title < b.Title; });
        return out;
    }

    // Must stay declared before store, whose initializer reads the home path from it; members are
    // built in declaration order.
    junktest::FakeProfile p;
    std::string store;
    std::shared_ptr<fsx::Guard> guard;
    std::unique_ptr<jobs::Job> job_;
    std::string shared, ownA, ownB, cfg, partial, stray;

    // Both models use layer d and config c, so 3000 + 10 = 3010 bytes are shared, while a (1000)
    // belongs to alpha and b (2000) to beta. The partial blob and the text file are named by no
    // manifest and must survive each removal.
    void twoModelsSharingABlob() {
        shared = blob('d', 3000);
        ownA = blob('a', 1000);
        ownB = blob('b', 2000);
        cfg = blob('c', 10);
        partial = blob('e', 50);
        std::filesystem::rename(core::PathFromUtf8(partial),
                                core::PathFromUtf8(partial + "-partial"));
        partial += "-partial";
        stray = p.write(core::JoinPath({store, "blobs", "notes.txt"}), "keep me");
        manifest("library\\alpha\\latest", {'d', 'a'}, 'c');
        manifest("someone\\beta\\v2", {'d', 'b'}, 'c');
    }
};

TEST_F(OllamaTest, SharedBlobCountsApartAndStaysWhileNeeded) {
    twoModelsSharingABlob();
    auto items = ollamaItems(scan());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Title, "alpha:latest");
    // An item's size holds just the bytes its own removal would free. The shared 3010 appear in
    // the note instead, and the file count of 4 fits the manifest, the config and two layers.
    EXPECT_EQ(items[0].Size, 1000);
    EXPECT_EQ(items[0].Files, 4);
    EXPECT_TRUE(items[0].Note.starts_with("Shares " + human(3010) +
                                          " with other Ollama models (kept while they need it). "))
        << items[0].Note;
    EXPECT_EQ(items[1].Title, "someone/beta:v2");
    EXPECT_EQ(items[1].Size, 2000);

    ActionResult res = remove({items[0]});
    EXPECT_EQ(res.Items, 1);
    EXPECT_EQ(res.Freed, 1000);
    EXPECT_FALSE(fsx::Exists(ownA));
    EXPECT_TRUE(fsx::Exists(shared) && fsx::Exists(ownB) && fsx::Exists(cfg));

    // This item still says 2000 from the scan made before the first removal, yet 5010 bytes go:
    // the need for a blob is judged from the manifests left on disk at removal time.
    res = remove({items[1]});
    EXPECT_EQ(res.Freed, 3000 + 2000 + 10);
    EXPECT_FALSE(fsx::Exists(shared) || fsx::Exists(ownB) || fsx::Exists(cfg));
    EXPECT_TRUE(fsx::Exists(partial));
    EXPECT_TRUE(fsx::Exists(stray));
}

TEST_F(OllamaTest, AnUnreadableRemainingManifestStopsAllPruning) {
    twoModelsSharingABlob();
    blob('f', 700);
    std::string broken = manifest("library\\gamma\\latest", {'f'}, 'c');
    auto items = ollamaItems(scan());
    ASSERT_EQ(items.size(), 3u);
    // The third model's manifest breaks after the scan.
    p.write(broken, "{\"layers\":[{\"digest\":");
    // Alpha's manifest is removed, which counts as one item, but the broken manifest can no longer
    // say which blobs it needs. So no blob is deleted, not even alpha's own layer, and the message
    // names the file that stopped the pruning.
    ActionResult res = remove({items[0]});
    EXPECT_EQ(res.Items, 1);
    EXPECT_EQ(res.Freed, 0);
    EXPECT_TRUE(fsx::Exists(ownA));
    EXPECT_TRUE(fsx::Exists(core::JoinPath({store, "blobs", "sha256-" + std::string(64, 'f')})));
    ASSERT_EQ(res.Messages.size(), 1u);
    EXPECT_NE(res.Messages[0].find(broken), std::string::npos) << res.Messages[0];
}

// The fake item names the real store but lies outside its manifests folder. The orphan blob would
// be a candidate for any pruning, so its survival shows that the refusal comes before pruning
// starts.
TEST_F(OllamaTest, AnItemOutsideTheManifestsIsRefusedAndTouchesNothing) {
    twoModelsSharingABlob();
    std::string orphan = blob('9', 100);  // unreferenced already
    Item fake;
    fake.Path = p.write(core::JoinPath(p.home, "latest"), "{}");
    fake.Meta["store"] = store;
    ActionResult res = remove({fake});
    EXPECT_EQ(res.Items, 0);
    ASSERT_EQ(res.Failed.size(), 1u);
    EXPECT_EQ(res.Failed[0], fake.Path + " \u2014 not an Ollama model");
    EXPECT_TRUE(fsx::Exists(orphan));
    EXPECT_TRUE(fsx::Exists(fake.Path));
}

TEST_F(OllamaTest, ScanFindsModelsAcrossTheProfile) {
    auto big = [&](const std::string& path, int64_t size) {
        std::string f = p.write(path, "");
        // Extending an empty file gives it the wanted length without building hundreds of
        // megabytes in memory.
        std::filesystem::resize_file(core::PathFromUtf8(f), static_cast<uintmax_t>(size));
        return f;
    };
    big(core::JoinPath({p.home, "ComfyUI", "models", "x.safetensors"}), 200 * kMiB);
    big(core::JoinPath({p.home, "stuff", "MODEL.GGUF"}), 200 * kMiB);
    big(core::JoinPath({p.home, "stuff", "small.gguf"}), 199 * kMiB);
    big(core::JoinPath({p.home, "stuff", "a.bin"}), 400 * kMiB);
    big(core::JoinPath({p.home, "stuff", "Program Files (x86)", "hidden.gguf"}), 300 * kMiB);
    big(core::JoinPath({p.win, "sys.gguf"}), 300 * kMiB);
    // What the undo hold keeps is never offered.
    big(core::JoinPath(
            {p.home, "Velmarind Undo", "20260101-101010-aaaaaaaaaaaa", "0001-held.gguf"}),
        300 * kMiB);
    // A folder holding just model folders is split into "pub / m1" and "pub / m2". "mixed" has a
    // loose file beside its subfolder and stays one item.
    std::string lm = core::JoinPath({p.home, ".lmstudio", "models"});
    p.write(core::JoinPath({lm, "pub", "m1", "w.bin"}), std::string(kMiB, 'w'));
    p.write(core::JoinPath({lm, "pub", "m2", "w.bin"}), std::string(kMiB, 'w'));
    p.write(core::JoinPath({lm, "mixed", "sub", "w.bin"}), std::string(kMiB, 'w'));
    p.write(core::JoinPath({lm, "mixed", "loose.txt"}), "x");
    std::string hub = core::JoinPath({p.home, ".cache", "huggingface", "hub"});
    p.write(core::JoinPath({hub, "spaces--org--demo", "blob"}), std::string(kMiB, 'h'));
    p.write(core::JoinPath({hub, "other--x", "blob"}), std::string(kMiB, 'h'));

    Report r = scan();
    // The pointers lead into r.Items, so the report must stay unchanged while the map is used.
    std::map<std::string, const Item*> byTitle;
    for (const auto& it : r.Items) byTitle[it.Title] = &it;
    ASSERT_TRUE(byTitle.contains("x.safetensors"));
    EXPECT_EQ(byTitle["x.safetensors"]->Group, "ComfyUI");
    ASSERT_TRUE(byTitle.contains("MODEL.GGUF"));
    EXPECT_EQ(byTitle["MODEL.GGUF"]->Group, "Elsewhere");
    EXPECT_EQ(byTitle["MODEL.GGUF"]->Category, "Other model files");
    for (const char* absent :
         {"small.gguf", "a.bin", "hidden.gguf", "sys.gguf", "0001-held.gguf", "x", "w.bin"})
        EXPECT_FALSE(byTitle.contains(absent)) << absent;
    EXPECT_TRUE(byTitle.contains("pub / m1") && byTitle.contains("pub / m2"));
    EXPECT_TRUE(byTitle.contains("mixed"));
    ASSERT_TRUE(byTitle.contains("org/demo"));
    EXPECT_EQ(byTitle["org/demo"]->Category, "Hugging Face datasets");
    // Largest category first.
    EXPECT_EQ(r.Items.front().Category, "Other model files");
    ASSERT_EQ(r.Info.size(), 1u);
    EXPECT_EQ(r.Info[0].Label, "AI models on this PC");
    EXPECT_TRUE(r.Info[0].Value.starts_with(std::to_string(r.Items.size()) + " \u00b7 "));
}

TEST_F(OllamaTest, NoModelsMeansNoRowsAtAll) {
    Report r = scan();
    EXPECT_TRUE(r.Items.empty());
    EXPECT_TRUE(r.Info.empty());
}

}  // namespace
}  // namespace modules
