/*
 * Checks the search for media saved by chat apps: the two name classifiers through tables, then
 * whole scans over a fake profile. The scan draws on WhatsApp's own transfers folder, Telegram's
 * download folder and the user's known folders, and the source decides an item's category and
 * group. The fixture registers the known folders before any scan runs. File contents are chosen
 * for their length, because sizes drive the order, the totals and the cap.
 */
#include <gtest/gtest.h>

#include "core/winpath.h"
#include "modules/chatmedia.h"
#include "profile_fixture.h"

using namespace modules;
using junktest::FakeProfile;

namespace {

class ChatMediaTest : public ::testing::Test {
  protected:
    // The folder map is filled before install(), so the paths are already there when the fake
    // profile is put in place.
    ChatMediaTest() {
        for (const char* name : {"Pictures", "Videos", "Documents", "Desktop"}) {
            p_.knownFolders[name] = p_.home + "\\" + name;
        }
        p_.install();
    }
    Report scan() {
        auto r = ScanChatMedia(core::Context::Background(),
                               junktest::newJob(job_, "scan:chatmedia"), Env{});
        EXPECT_TRUE(r) << r.error().Message();
        return r ? *r : Report{};
    }
    // Returns a pointer into r.Items, valid as long as that report lives unchanged, or null when
    // no item has the path.
    static const Item* find(const Report& r, const std::string& path) {
        for (const auto& it : r.Items) {
            if (it.Path == path) return &it;
        }
        return nullptr;
    }

    FakeProfile p_;
    std::unique_ptr<jobs::Job> job_;
    const std::string transfers =
        p_.local +
        "\\Packages\\5319275A.WhatsAppDesktop_cv1g1gvanyjgm\\LocalState\\shared\\transfers";
};

TEST(ChatSavedRe, Table) {
    // Two name forms count, both ignoring case and both anchored at the start, so "copy of
    // WhatsApp Image 1.jpg" fails. The short form needs eight date digits and at least four after
    // WA: WA0007 and wa123456 pass, WA07 does not.
    const std::pair<const char*, bool> cases[] = {
        {"WhatsApp Image 2024-03-01 at 10.15.22.jpeg", true},
        {"whatsapp video 2024-03-01.mp4", true},
        {"WhatsApp Ptt 2024-03-01.opus", true},
        {"WhatsApp Document x.pdf", true},
        {"WhatsApp Sticker.webp", false},
        {"WhatsAppImage.jpg", false},
        {"IMG-20240301-WA0007.jpg", true},
        {"stk-20240301-wa123456.webp", true},
        {"IMG-20240301-WA07.jpg", false},
        {"IMG-2024031-WA0007.jpg", false},
        {"PIC-20240301-WA0007.jpg", false},
        {"my IMG-20240301-WA0007.jpg", false},
        {"copy of WhatsApp Image 1.jpg", false},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(isChatSavedName(name), want) << name;
}

TEST(ChatKind, Table) {
    // Only the last extension of the file name counts, in any case. A dot in a folder name is
    // ignored, and anything unknown or without an extension lands in documents.
    const std::pair<const char*, const char*> cases[] = {
        {"a.JPG", "photos"},
        {"a.heic", "photos"},
        {"clip.3gp", "videos"},
        {"clip.WebM", "videos"},
        {"note.opus", "voice and audio"},
        {"x.oga", "voice and audio"},
        {"file.pdf", "documents"},
        {"noext", "documents"},
        {"dir.jpg\\noext", "documents"},
        {"archive.jpg.zip", "documents"},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(chatKind(name), want) << name;
}

TEST_F(ChatMediaTest, ThreeSourcesWithTheirLevelsAndKinds) {
    p_.write(transfers + "\\2024-03\\voice.opus", "opus-bytes");
    p_.write(transfers + "\\doc.pdf", "pdf");
    p_.write(transfers + "\\noext", "n");
    // An empty file frees nothing and is missing from the expected rows.
    p_.write(transfers + "\\empty.jpg", "");
    const std::string tg = p_.downloads + "\\Telegram Desktop";
    // A WhatsApp name inside Telegram's folder: the folder wins, so the item is listed once, as a
    // Telegram photo, even though the folder lies within Downloads.
    p_.write(tg + "\\WhatsApp Image 2024-01-01 at 1.00.00.jpg", "tg-photo!");
    const std::string pic =
        p_.write(p_.home + "\\Pictures\\WhatsApp Image 2024-03-01 at 10.15.22.jpeg", "photo");
    p_.write(p_.downloads + "\\IMG-20240301-WA0007.jpg", "img");
    p_.write(p_.downloads + "\\IMG-20240301-WA07.jpg", "no");
    p_.write(p_.downloads + "\\holiday.jpg", "no");
    // The search depth ends between these two: a file three folders below Documents is found, one
    // four folders below is not.
    const std::string level4 = p_.home + "\\Documents\\a\\b\\c\\VID-20240301-WA0001.mp4";
    const std::string level5 = p_.home + "\\Documents\\a\\b\\c\\d\\VID-20240301-WA0002.mp4";
    p_.write(level4, "vid");
    p_.write(level5, "vid");
    Report r = scan();

    struct row {
        std::string path, category, group;
    };
    // Largest first: 10, 9, 5, 3, 3, 3 and 1 bytes. The order of the three 3-byte files is fixed
    // as well.
    const row want[] = {
        {transfers + "\\2024-03\\voice.opus", "WhatsApp voice and audio",
         "Kept by WhatsApp for Windows"},
        {tg + "\\WhatsApp Image 2024-01-01 at 1.00.00.jpg", "Telegram photos",
         "Saved by Telegram Desktop"},
        {pic, "WhatsApp photos", "Saved from WhatsApp into Pictures"},
        {transfers + "\\doc.pdf", "WhatsApp documents", "Kept by WhatsApp for Windows"},
        {p_.downloads + "\\IMG-20240301-WA0007.jpg", "WhatsApp photos",
         "Saved from WhatsApp into Downloads"},
        {level4, "WhatsApp videos", "Saved from WhatsApp into Documents"},
        {transfers + "\\noext", "WhatsApp documents", "Kept by WhatsApp for Windows"},
    };
    // The loop indexes want by the item number, so a different count has to end the test here.
    ASSERT_EQ(r.Items.size(), std::size(want));
    for (size_t i = 0; i < r.Items.size(); ++i) {
        EXPECT_EQ(r.Items[i].Path, want[i].path);
        EXPECT_EQ(r.Items[i].Category, want[i].category) << r.Items[i].Path;
        EXPECT_EQ(r.Items[i].Group, want[i].group) << r.Items[i].Path;
    }
    const Item* photo = find(r, pic);
    EXPECT_EQ(photo->Meta, (std::map<std::string, std::string>{
                               {"app", "WhatsApp"}, {"kind", "photos"}, {"preview", "1"}}));
    EXPECT_FALSE(photo->Selected);
    EXPECT_EQ(photo->Risk, "review");
    EXPECT_TRUE(photo->Recycle);
    EXPECT_EQ(photo->Files, 1);
    EXPECT_EQ(photo->Note,
              "You saved this from WhatsApp. Removing it here does not remove it from the chat.");
    // The preview key is left out altogether for a document, rather than set to another value.
    EXPECT_EQ(find(r, transfers + "\\doc.pdf")->Meta.count("preview"), 0u);

    ASSERT_EQ(r.Info.size(), 2u);
    EXPECT_EQ(r.Info[0].Label, "WhatsApp");
    // One term for each WhatsApp item, 25 bytes in all. The 9-byte Telegram file is counted under
    // its own label.
    EXPECT_EQ(r.Info[0].Value, human(10 + 3 + 1 + 5 + 3 + 3));
    EXPECT_EQ(r.Info[1].Label, "Telegram");
    EXPECT_EQ(r.Info[1].Value, human(9));
    EXPECT_TRUE(r.Warnings.empty());
}

TEST_F(ChatMediaTest, NothingFoundGivesAnEmptyReport) {
    Report r = scan();
    EXPECT_TRUE(r.Items.empty());
    EXPECT_TRUE(r.Info.empty());
    EXPECT_TRUE(r.Warnings.empty());
}

TEST_F(ChatMediaTest, MoreThanTheCapKeepsTheLargestAndCountsAll) {
    // Three more files than the report may hold. Sizes cycle from 1 to 7 bytes, so with a cap of
    // 5000 there are 715 one-byte files, and the three dropped ones all come from those.
    const size_t found = kChatMediaCap + 3;
    int64_t all = 0;
    for (size_t i = 0; i < found; ++i) {
        size_t size = 1 + i % 7;
        all += static_cast<int64_t>(size);
        p_.write(transfers + "\\f" + std::to_string(i) + ".jpg", std::string(size, 'x'));
    }
    Report r = scan();
    ASSERT_EQ(r.Items.size(), kChatMediaCap);
    EXPECT_EQ(r.Warnings, std::vector<std::string>{
                              "Showing the 5000 largest files. Scan again after cleaning to see "
                              "the rest."});
    // The three left out are among the smallest (one byte).
    EXPECT_EQ(r.Items.back().Size, 1);
    EXPECT_EQ(r.Items.front().Size, 7);
    // Total covers the listed items, so it lacks the three dropped bytes, while the Info line
    // below still counts every file found.
    EXPECT_EQ(r.Total, all - 3);
    ASSERT_EQ(r.Info.size(), 1u);
    EXPECT_EQ(r.Info[0].Value, human(all));
}

}  // namespace
