/*
 * Builds small packages and bundles as real ZIP files and checks what inspecting and installing
 * them gives. makeZip writes the archives, with XML from manifest and bundleManifest; the fixture
 * tests pass the paths to InspectPackage or DirectInstall and look at the returned data, the files
 * on disk and the shortcuts. LOCALAPPDATA, APPDATA and the Desktop folder point into a temporary
 * directory meanwhile. The last group of tests calls the parsing and naming functions directly,
 * without an archive.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>

#include "core/files.h"
#include "core/winpath.h"
#include "jobs/jobs.h"
#include "modules/msix.h"
#include "platform/paths.h"
#include "platform/seam.h"
#include "platform/shortcut.h"
#include "testutil.h"

using namespace modules;

namespace {

struct zipPart {
    std::string name;
    std::string data;
    bool stored = false;
};

// Writes a ZIP archive with the given entries, in order.
void makeZip(const std::string& path, const std::vector<zipPart>& parts) {
    // The ASSERTs here end only this function, not the calling test, which then goes on with an
    // incomplete archive.
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr) << path;
    for (const auto& p : parts) {
        zip_fileinfo info{};
        // Method 0 with level 0 stores the bytes as they are; otherwise they are deflated at level
        // 6. The final 0 leaves ZIP64 off, which is enough for entries below 4 GiB.
        ASSERT_EQ(zipOpenNewFileInZip64(zf, p.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        p.stored ? 0 : Z_DEFLATED, p.stored ? 0 : 6, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zf, p.data.data(), static_cast<unsigned>(p.data.size())),
                  ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// The arguments are pasted in unescaped, so they must already be valid XML, and apps holds whole
// Application elements. Tests call this again with the same arguments to work out the manifest's
// size in bytes.
std::string manifest(std::string_view name, std::string_view display, std::string_view arch,
                     std::string_view apps) {
    return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10"
         xmlns:uap="http://schemas.microsoft.com/appx/manifest/uap/windows10">
  <Identity Name=")") +
           std::string(name) + R"(" Version="1.2.3.0" ProcessorArchitecture=")" +
           std::string(arch) + R"(" Publisher="CN=Contoso"/>
  <Properties><DisplayName>)" +
           std::string(display) +
           R"(</DisplayName><PublisherDisplayName>Contoso Ltd</PublisherDisplayName></Properties>
  <Applications>)" +
           std::string(apps) +
           R"(</Applications>
</Package>)";
}

// Executable uses a backslash while the ZIP entry is App/app.exe, so the two must be brought to
// one form before they match.
const std::string kFullTrustApp =
    R"(<Application Id="App" Executable="App\app.exe" EntryPoint="Windows.FullTrustApplication"><uap:VisualElements DisplayName="Contoso App"/></Application>)";

std::string bundleManifest(std::string_view packages) {
    return R"(<?xml version="1.0"?><Bundle xmlns="http://schemas.microsoft.com/appx/2013/bundle"><Packages>)" +
           std::string(packages) + "</Packages></Bundle>";
}

// Redirects the folders an install writes to, so that program files and Desktop shortcuts land
// under dir_.
class MsixTest : public ::testing::Test {
  protected:
    MsixTest()
        : local_("LOCALAPPDATA", dir_.MakeDir("Local")),
          roaming_("APPDATA", dir_.MakeDir("Roaming")),
          desktop_(dir_.MakeDir("Desktop")) {
        auto seam = std::make_shared<platform::Seam>();
        seam->known_folder = [this](std::string_view name) -> std::optional<std::string> {
            if (name == "Desktop") return desktop_;
            return std::nullopt;
        };
        platform::SetSeamForTests(seam);
    }
    // The seam's lambda holds this fixture's address, so it must be taken out before the object is
    // gone.
    ~MsixTest() override { platform::SetSeamForTests(nullptr); }

    // The basic package has one program, its manifest and four packaging files. Extra entries
    // follow in the order given, which the expected order of warnings relies on.
    std::string package(const std::string& rel, std::vector<zipPart> extra = {},
                        std::string apps = kFullTrustApp) {
        std::vector<zipPart> parts = {
            {"[Content_Types].xml", "<Types/>"},
            {"AppxManifest.xml", manifest("Contoso.App", "Contoso App", "x64", apps)},
            {"App/app.exe", std::string(5000, 'x')},
            {"AppxBlockMap.xml", "<BlockMap/>"},
            {"AppxSignature.p7x", "sig"},
            {"AppxMetadata/CodeIntegrity.cat", "cat"},
        };
        parts.insert(parts.end(), extra.begin(), extra.end());
        std::string path = dir_.Join(rel);
        makeZip(path, parts);
        return path;
    }

    InstallOutcome install(const std::string& path, bool desktop, bool startMenu) {
        return DirectInstall(core::Context::Background(), job_, path, desktop, startMenu);
    }

    std::string programs(std::string_view name) const {
        return core::JoinPath({dir_.Path(), "Local", "Programs", name});
    }
    std::string startMenu() const { return platform::StartMenuDir(); }

    // dir_ must stay ahead of the members below: they are initialised in declaration order and
    // their initialisers call its MakeDir.
    testutil::TempDir dir_;
    testutil::ScopedEnv local_;
    testutil::ScopedEnv roaming_;
    std::string desktop_;
    jobs::Job job_{"1", "msix-install", "Direct install", core::SystemClock(), [] {}};
};

bool exists(const std::string& path) {
    return std::filesystem::exists(core::PathFromUtf8(path));
}

TEST_F(MsixTest, InspectReadsTheManifest) {
    auto info = InspectPackage(package("app.msix"));
    ASSERT_TRUE(info) << info.error().Message();
    EXPECT_FALSE(info->Bundle);
    EXPECT_EQ(info->Name, "Contoso.App");
    EXPECT_EQ(info->DisplayName, "Contoso App");
    EXPECT_EQ(info->Publisher, "Contoso Ltd");
    EXPECT_EQ(info->Version, "1.2.3.0");
    EXPECT_EQ(info->Arch, "x64");
    EXPECT_EQ(info->Executables, std::vector<std::string>{"App/app.exe"});
    EXPECT_TRUE(info->FullTrust);
    EXPECT_EQ(info->InstallDir, programs("Contoso App"));
    ASSERT_EQ(info->Warnings.size(), 1u);
    EXPECT_TRUE(info->Warnings[0].starts_with("Apps that rely on package identity"));
    // Every entry counts here, packaging files included: 8 for the types file, 5000 for the
    // program, 11 for the block map and 3 each for signature and catalog make 5025, plus the
    // manifest.
    EXPECT_EQ(info->Uncompressed,
              8 + 5000 + 11 + 3 + 3 +
                  static_cast<int64_t>(
                      manifest("Contoso.App", "Contoso App", "x64", kFullTrustApp).size()));
}

TEST_F(MsixTest, BundleChoosesX64AndReadsStoredAndCompressedInnerPackages) {
    std::string inner = package("inner.msix");
    std::string bytes = *core::ReadFile(inner);
    // The right package stands last. An x86 one comes first and the other x64 one is a resource
    // package, so neither position nor architecture alone finds it.
    std::string list = bundleManifest(
        R"(<Package Type="application" Architecture="x86" FileName="App_x86.msix"/>
           <Package Type="resource" Architecture="x64" FileName="Res.msix"/>
           <Package Type="application" Architecture="x64" FileName="App x64.msix"/>)");
    for (bool stored : {true, false}) {
        std::string path = dir_.Join(stored ? "stored.msixbundle" : "deflated.msixbundle");
        // The list says "App x64.msix" but the entry is App%20x64.msix, so the lookup has to
        // bridge the percent encoding. The x86 entry is not a ZIP, so opening it as a package
        // would fail.
        makeZip(path, {{"AppxMetadata/AppxBundleManifest.xml", list},
                       {"App_x86.msix", "not read"},
                       {"App%20x64.msix", bytes, stored}});
        auto info = InspectPackage(path);
        ASSERT_TRUE(info) << info.error().Message();
        EXPECT_TRUE(info->Bundle);
        EXPECT_EQ(info->Inner, "App x64.msix");
        EXPECT_EQ(info->InnerOptions,
                  (std::vector<std::string>{"App_x86.msix (x86)", "App x64.msix (x64)"}));
        EXPECT_EQ(info->Name, "Contoso.App");
    }
    // The temporary copy of the compressed inner package is gone again.
    for (const auto& e :
         std::filesystem::directory_iterator(core::PathFromUtf8(platform::TempDir()))) {
        std::string name = core::PathToUtf8(e.path().filename());
        EXPECT_FALSE(name.starts_with("velmarind-") && name.ends_with(".msix")) << name;
    }
}

TEST_F(MsixTest, RefusalsKeepTheirTexts) {
    std::string text = dir_.WriteFile("notes.msix", "just some text");
    std::string noManifest = dir_.Join("bare.msix");
    makeZip(noManifest, {{"App/app.exe", "x"}});
    std::string badXml = dir_.Join("bad.msix");
    makeZip(badXml, {{"AppxManifest.xml", "<Package><Identity"}});
    std::string arm = dir_.Join("arm.msixbundle");
    makeZip(arm,
            {{"AppxMetadata/AppxBundleManifest.xml",
              bundleManifest(
                  R"(<Package Type="application" Architecture="arm64" FileName="a.msix"/>)")}});
    std::string missing = dir_.Join("missing.msixbundle");
    // The neutral package fits and is chosen, but the archive lacks its file, so this fails at a
    // later step than the arm64 bundle.
    makeZip(missing,
            {{"AppxMetadata/AppxBundleManifest.xml",
              bundleManifest(R"(<Package Architecture="neutral" FileName="gone.msix"/>)")}});
    struct Case {
        std::string path;
        std::string text;
    } cases[] = {
        {text, "not a valid .msix/.appx package: not a zip archive"},
        {noManifest, "AppxManifest.xml not found (encrypted .emsix packages are not supported)"},
        {arm, "bundle has no package for this CPU architecture"},
        {missing, "bundle is missing gone.msix"},
    };
    for (const auto& c : cases) {
        auto info = InspectPackage(c.path);
        ASSERT_FALSE(info) << c.path;
        EXPECT_EQ(info.error().Message(), c.text);
    }
    auto bad = InspectPackage(badXml);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().Message().starts_with("bad AppxManifest.xml: "))
        << bad.error().Message();
}

TEST_F(MsixTest, InstallExtractsSafelyAndMakesShortcuts) {
    // Names are percent-decoded before they are judged: AppxMetadata%2Fx.xml becomes
    // AppxMetadata/x.xml and is dropped as packaging data, while [Content_Types].xml under Data is
    // kept because that name counts only at the root. ../../evil.txt loses its leading steps and
    // lands in the install folder; the drive path and the device name aux are skipped.
    std::string path = package("app.msix", {{"../../evil.txt", "evil"},
                                            {"C:/outside.txt", "abs"},
                                            {"aux.txt", "device"},
                                            {"Data/%5BContent_Types%5D.xml", "kept"},
                                            {"AppxMetadata%2Fx.xml", "meta"},
                                            {"Data/My%20File.txt", "spaced"}});
    auto out = install(path, true, true);
    ASSERT_FALSE(out.Err) << out.Err->Message();
    ASSERT_TRUE(out.Result);
    const auto& r = *out.Result;
    std::string dir = programs("Contoso App");
    EXPECT_EQ(r.Dir, dir);
    EXPECT_TRUE(exists(dir + "\\App\\app.exe"));
    EXPECT_TRUE(exists(dir + "\\evil.txt"));
    EXPECT_FALSE(exists(dir + "\\..\\evil.txt"));
    EXPECT_FALSE(exists(dir + "\\[Content_Types].xml"));
    EXPECT_FALSE(exists(dir + "\\AppxBlockMap.xml"));
    EXPECT_FALSE(exists(dir + "\\AppxSignature.p7x"));
    EXPECT_FALSE(exists(dir + "\\AppxMetadata"));
    EXPECT_TRUE(exists(dir + "\\Data\\[Content_Types].xml"));
    EXPECT_TRUE(exists(dir + "\\Data\\My File.txt"));
    EXPECT_EQ(r.Files, 5);  // app.exe, evil.txt, the two Data files, the manifest
    // 5000 for app.exe, 4 each for "evil" and "kept" and 6 for "spaced" make 5014, plus the
    // manifest. Unlike Uncompressed, this leaves the packaging files out.
    EXPECT_EQ(r.Bytes,
              5000 + 4 + 4 + 6 +
                  static_cast<int64_t>(
                      manifest("Contoso.App", "Contoso App", "x64", kFullTrustApp).size()));
    std::vector<std::string> shortcuts = {startMenu() + "\\Contoso App.lnk",
                                          desktop_ + "\\Contoso App.lnk"};
    EXPECT_EQ(r.Shortcuts, shortcuts);
    for (const auto& lnk : shortcuts)
        EXPECT_EQ(platform::lnkTarget(lnk).Target, dir + "\\App\\app.exe");
    // Skipped entries come first, in archive order, then the warning already found by the
    // inspection.
    EXPECT_EQ(r.Warnings,
              (std::vector<std::string>{"Skipped unsafe entry: C:/outside.txt",
                                        "Skipped unsafe entry: aux.txt", r.Info.Warnings[0]}));
    EXPECT_EQ(job_.Prog.Bytes.load(), r.Bytes);

    // Installing again writes into the same folder.
    auto again = install(path, false, false);
    // Files from the package's own earlier install do not count as another app's, so there is no
    // refusal.
    ASSERT_FALSE(again.Err) << again.Err->Message();
    EXPECT_TRUE(again.Result->Shortcuts.empty());
    EXPECT_EQ(modules::ToJson(*again.Result)["shortcuts"], nullptr);
}

TEST_F(MsixTest, AnotherAppsFolderIsRefusedWithNothingWritten) {
    std::string dir = programs("Contoso App");
    dir_.WriteFile("Local\\Programs\\Contoso App\\other.exe", "theirs");
    auto out = install(package("app.msix"), true, true);
    ASSERT_TRUE(out.Err);
    EXPECT_EQ(
        out.Err->Message(),
        "the folder " + dir + " already holds another app's files \u2014 nothing was installed");
    EXPECT_FALSE(out.Result);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(core::PathFromUtf8(dir)))
        left.push_back(core::PathToUtf8(e.path().filename()));
    // A partial extraction would show up here as App or AppxManifest.xml beside other.exe.
    EXPECT_EQ(left, std::vector<std::string>{"other.exe"});
    EXPECT_FALSE(exists(startMenu() + "\\Contoso App.lnk"));
}

TEST_F(MsixTest, SecondExecutableGetsItsOwnShortcutAndMissingOnesWarn) {
    // T's program is packed and gets a shortcut with a suffix; G names a file the archive lacks.
    // That costs only a warning, and the install still succeeds.
    std::string apps =
        kFullTrustApp +
        R"(<Application Id="T" Executable="Tools\Tools.exe" EntryPoint="Windows.FullTrustApplication"/>
                          <Application Id="G" Executable="gone.exe" EntryPoint="Windows.FullTrustApplication"/>)";
    auto out = install(package("two.msix", {{"Tools/Tools.exe", "t"}}, apps), false, true);
    ASSERT_FALSE(out.Err) << out.Err->Message();
    EXPECT_EQ(out.Result->Shortcuts,
              (std::vector<std::string>{startMenu() + "\\Contoso App.lnk",
                                        startMenu() + "\\Contoso App (Tools).lnk"}));
    EXPECT_EQ(out.Result->Warnings[0], "Executable not found after extraction: gone.exe");
}

// An empty display name or an ms-resource: reference is not usable text, so the next source is
// tried: the package's own name, then the application's VisualElements, last the identity name. In
// the second row the application has no VisualElements, so ms-resource:AppName ends as Id.Name.
TEST(MsixNames, DisplayNameRules) {
    struct Case {
        std::string display;
        std::string apps;
        std::string name;
        std::string want;
    } cases[] = {
        {"ms-resource:AppName",
         R"(<Application Id="A"><VisualElements DisplayName="Plain"/></Application>)", "Id.Name",
         "Plain"},
        {"ms-resource:AppName", R"(<Application Id="A"/>)", "Id.Name", "Id.Name"},
        {"", R"(<Application Id="A"><VisualElements DisplayName="ms-resource:x"/></Application>)",
         "Id.Name", "Id.Name"},
    };
    for (const auto& c : cases) {
        auto m = parseAppxManifest(manifest(c.name, c.display, "x64", c.apps));
        ASSERT_TRUE(m);
        PackageInfo info;
        describePackage(*m, info);
        EXPECT_EQ(info.DisplayName, c.want) << c.display;
        EXPECT_FALSE(info.FullTrust);
        EXPECT_EQ(info.Warnings.size(), 2u);  // no executable, and the sandbox warning
    }
}

TEST(MsixNames, BundleChoice) {
    auto pick = [](std::string_view list) {
        return chooseInner(*parseBundleManifest(bundleManifest(list)));
    };
    EXPECT_EQ(pick(R"(<Package Architecture="neutral" FileName="n.msix"/>)").FileName, "n.msix");
    // Neutral wins over x86 although it stands second, and the architecture is compared without
    // regard to case.
    EXPECT_EQ(
        pick(
            R"(<Package Architecture="x86" FileName="a.msix"/><Package Architecture="NEUTRAL" FileName="n.msix"/>)")
            .FileName,
        "n.msix");
    // Finding nothing gives an empty FileName rather than an error. Options still lists an
    // application package that cannot be chosen, as the arm64 one shows.
    EXPECT_EQ(pick(R"(<Package Type="Resource" Architecture="x64" FileName="r.msix"/>)").FileName,
              "");
    EXPECT_EQ(pick(R"(<Package Architecture="arm64" FileName="a.msix"/>)").Options,
              std::vector<std::string>{"a.msix (arm64)"});
}

TEST(MsixNames, SafeFolderName) {
    // A run of forbidden characters becomes one space, and dots and spaces are trimmed from both
    // ends. Device names give an empty result, with or without an extension, but console is no
    // device name and stays. The limit is 80 characters and trimming follows the cut: 79 n's plus
    // " .x" are cut to 79 n's and a space, then the space goes.
    struct Case {
        std::string in, want;
    } cases[] = {
        {"Contoso App", "Contoso App"},
        {"a<>b:c", "a b c"},
        {"  .App.  ", "App"},
        {"con", ""},
        {"CON.txt", ""},
        {"Lpt9", ""},
        {"...", ""},
        {"console", "console"},
        {std::string(100, 'n'), std::string(80, 'n')},
        {std::string(79, 'n') + " .x", std::string(79, 'n')},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeFolderName(c.in), c.want) << c.in;
}

TEST(MsixNames, EntryPaths) {
    // nullopt means the entry is refused. ".." removes the part before it but cannot climb above
    // the root: in a\..\..\b the first one removes a and the second finds nothing to remove. Names
    // ending in a dot or space are refused because Windows normally drops those characters, which
    // would give the file another name.
    struct Case {
        std::string in;
        std::optional<std::string> want;
    } cases[] = {
        {"App/app.exe", "App\\app.exe"},
        {"../../evil.txt", "evil.txt"},
        {"a\\..\\..\\b", "b"},
        {"/x//y/./z", "x\\y\\z"},
        {"..", std::nullopt},
        {"C:/x", std::nullopt},
        {"dir/aux.txt", std::nullopt},
        {"name.", std::nullopt},
        {"name ", std::nullopt},
        {"a:b", std::nullopt},
        {"com1", std::nullopt},
        {"auxiliary.txt", "auxiliary.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(entryRelPath(c.in), c.want) << c.in;
    EXPECT_EQ(percentDecodeEntry("My%20App%2fx"), "My App/x");
    EXPECT_EQ(percentDecodeEntry("100%"), "100%");
    // One malformed escape leaves the whole text as it was, the valid %20 included.
    EXPECT_EQ(percentDecodeEntry("a%zz%20"), "a%zz%20");
    EXPECT_EQ(percentDecodeEntry("a+b"), "a+b");
    EXPECT_EQ(percentEncodeSegment("My App (x64)@1.msix"), "My%20App%20%28x64%29@1.msix");
    EXPECT_TRUE(isPackagingMeta("APPXBLOCKMAP.XML"));
    EXPECT_TRUE(isPackagingMeta("AppxMetadata/CodeIntegrity.cat"));
    EXPECT_FALSE(isPackagingMeta("Data/AppxBlockMap.xml"));
    // The colon and the quote after it become one space, and the closing quote is trimmed away.
    EXPECT_EQ(shortcutFileName("App:\"Pro\""), "App Pro.lnk");
}

}  // namespace
