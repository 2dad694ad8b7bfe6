/*
 * Checks how synced folders and files are recognised: the form in which root paths are compared,
 * the attribute bits that decide whether content is local, and the gathering of roots from the
 * registry and the environment.
 */
#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/cloud.h"
#include "platform/registry.h"
#include "testutil.h"

using namespace platform;

TEST(Cloud, RootKey) {
    // Outer blanks and trailing slashes of both kinds go and letters become lower case, while
    // blanks inside the path stay.
    EXPECT_EQ(cloudRootKey("  C:\\Users\\Ann\\OneDrive\\/ "), "c:\\users\\ann\\onedrive");
    EXPECT_EQ(cloudRootKey("D:\\OneDrive - Contoso"), "d:\\onedrive - contoso");
}

TEST(Cloud, FileStateFromTheRecord) {
    EXPECT_TRUE(CloudFileState("x", nullptr).local);
    FileInfo noAttrs;
    // The offline bit is set but HasAttrData is not, so the bit must be ignored and the file
    // counts as local.
    noAttrs.Attributes = kAttrOffline;
    EXPECT_TRUE(CloudFileState("x", &noAttrs).local);  // no attribute data
    FileInfo pinned;
    pinned.HasAttrData = true;
    pinned.Attributes = kAttrPinned;
    EXPECT_TRUE(CloudFileState("x", &pinned).local);
    EXPECT_TRUE(CloudFileState("x", &pinned).pinned);
    FileInfo online;
    online.HasAttrData = true;
    online.Attributes = kAttrRecallOnDataAccess;
    EXPECT_FALSE(CloudFileState("x", &online).local);
    EXPECT_FALSE(CloudFileState("x", &online).pinned);
}

TEST(Cloud, RootsFromRegistryAndEnvironmentOnce) {
    testutil::TempDir dir;
    std::string personal = dir.MakeDir("OneDrive");
    std::string work = dir.MakeDir("OneDrive - Contoso");
    std::string other = dir.MakeDir("OneDrive - Fabrikam");
    const std::string key = "Software\\Microsoft\\OneDrive\\Accounts";
    ASSERT_TRUE(RegSetString("HKCU", key + "\\Personal", "UserFolder", personal));
    ASSERT_TRUE(RegSetString("HKCU", key + "\\Business1", "UserFolder", work));
    ASSERT_TRUE(RegSetString("HKCU", key + "\\Business2", "UserFolder", other));
    ASSERT_TRUE(RegSetString("HKCU", key + "\\Business2", "DisplayName", "Fabrikam"));
    // Names the same folder as the Personal key in another spelling, so it must not add a fourth
    // root. The missing folder in the next variable must not add one either.
    testutil::ScopedEnv e1("OneDrive", core::ToLower(personal) + "\\");
    testutil::ScopedEnv e2("OneDriveCommercial", dir.Join("missing"));
    testutil::ScopedEnv e3("OneDriveConsumer", std::nullopt);
    auto roots = CloudRoots();
    // Removed before the size check, because a failed ASSERT leaves the test at once and the keys
    // would stay in the user's registry.
    RegDeleteTree("HKCU", key);
    ASSERT_EQ(roots.size(), 3u);
    // Business1 has no DisplayName and comes out as Work; Business2 shows its own. Both stand
    // before the personal root.
    EXPECT_EQ(roots[0].Name, "OneDrive \u2013 Work");
    EXPECT_EQ(roots[0].Path, work);
    EXPECT_EQ(roots[1].Name, "OneDrive \u2013 Fabrikam");
    EXPECT_EQ(roots[2].Name, "OneDrive \u2013 Personal");
    EXPECT_EQ(roots[2].Path, personal);
}

TEST(Cloud, FreeUpSpaceOfAMissingFile) {
    testutil::TempDir dir;
    auto st = FreeUpSpace(dir.Join("gone.txt"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message().rfind("could not read the file: ", 0), 0u);
}
