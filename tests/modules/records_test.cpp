/*
 * Fixes the outward form of the records that scans and actions exchange with the interface, and
 * the behaviour of the small helpers around them. Items, reports and action results are built by
 * hand, turned into JSON, compared with exact text or members, and read back to show that nothing
 * is lost on the way. Reports also go through Finish, which has to run before the totals mean
 * anything. The last part checks name patterns and folder globbing, partly against temporary
 * folders on disk.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "core/json.h"
#include "modules/modules.h"
#include "testutil.h"

using namespace modules;

// The literal pins the hash itself, so a change to how ids are made shows up here even if it is
// consistent. Only the path ignores letter case: "Junk" as the module, a trailing backslash or a
// different third argument each give another id.
TEST(ItemID, KnownValueAndCaseOfThePath) {
    EXPECT_EQ(ItemID("junk", "D:\\Temp", ""), "c0e438159408a766");
    EXPECT_EQ(ItemID("junk", "d:\\temp", ""), "c0e438159408a766");
    EXPECT_NE(ItemID("junk", "D:\\Temp\\", ""), "c0e438159408a766");
    EXPECT_NE(ItemID("junk", "D:\\Temp", "x"), "c0e438159408a766");
    EXPECT_NE(ItemID("Junk", "D:\\Temp", ""), "c0e438159408a766");
    // Lower-casing goes beyond ASCII.
    EXPECT_EQ(ItemID("junk", "D:\\ÄRGER", ""), ItemID("junk", "d:\\ärger", ""));
}

// The unit is chosen before rounding: 1048575 is still below one megabyte, and 1023.999 KB is then
// printed as "1024.0 KB". Negative sizes stay in bytes.
TEST(Human, SizesAsTheInterfaceShowsThem) {
    const std::pair<int64_t, const char*> cases[] = {
        {1023, "1023 B"},    {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"}, {-5, "-5 B"},     {0, "0 B"},       {10737418240, "10.0 GB"},
    };
    for (const auto& [n, want] : cases) {
        EXPECT_EQ(Human(n), want) << n;
        // Both spellings of the function must give the same text.
        EXPECT_EQ(human(n), want) << n;
    }
}

// The empty lists differ in form: items and protected become [], while info and warnings become
// null, and extra is left out. A reader of the JSON has to cope with each of these.
TEST(Report, FinishOnAnEmptyReport) {
    Report r;
    r.Module = "junk";
    core::ManualClock clock(core::FromUnixSeconds(1700000000));
    // The given clock supplies the scan time, so the test can compare it exactly.
    r.Finish(clock);
    core::Json j = ToJson(r);
    EXPECT_TRUE(j["items"].is_array());
    EXPECT_TRUE(j["items"].empty());
    EXPECT_TRUE(j["protected"].is_array());
    EXPECT_TRUE(j["info"].is_null());
    EXPECT_TRUE(j["warnings"].is_null());
    EXPECT_EQ(j["total"], 0);
    EXPECT_EQ(j["selected"], 0);
    EXPECT_FALSE(j.contains("extra"));
    EXPECT_EQ(r.Scanned, clock.Now());
    // Member order as the records declare it.
    std::vector<std::string> keys;
    // Iteration gives the members in written order, so this fails if one is moved, added or
    // renamed.
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"module", "items", "protected", "info", "warnings",
                                              "total", "selected", "scanned"}));
}

// Finish starts its sums from zero on each call: 100 + 50 = 150 first, then 50 once the selected
// item is gone. The protected 1000 bytes never count.
TEST(Report, FinishSumsItemsNotProtected) {
    Report r;
    Item a, b, c;
    a.Size = 100;
    a.Selected = true;
    b.Size = 50;
    c.Size = 1000;
    r.Items = {a, b};
    r.Protected = {c};
    r.Finish();
    EXPECT_EQ(r.Total, 150);
    EXPECT_EQ(r.Selected, 100);
    r.Items.erase(r.Items.begin());
    r.Finish();
    EXPECT_EQ(r.Total, 50);
    EXPECT_EQ(r.Selected, 0);
}

// Members at their default, such as group, note or contentsOnly, are left out of the JSON, but
// recycle is written even when false, and a time that was never set appears as year 1.
TEST(Item, JsonFormAndRoundTrip) {
    Item item;
    item.ID = ItemID("junk", "C:\\T", "");
    item.Module = "junk";
    item.Category = "Temporary files";
    item.Title = "T";
    item.Path = "C:\\T";
    item.Risk = "safe";
    item.Actions = {"delete"};
    core::Json j = ToJson(item);
    EXPECT_FALSE(j.contains("group"));
    EXPECT_FALSE(j.contains("note"));
    EXPECT_FALSE(j.contains("contentsOnly"));
    EXPECT_FALSE(j.contains("meta"));
    EXPECT_EQ(j["modified"], "0001-01-01T00:00:00Z");
    EXPECT_EQ(j["recycle"], false);
    EXPECT_EQ(core::EncodeJson(j["actions"]), "[\"delete\"]");

    item.Group = "g1";
    item.ContentsOnly = true;
    // Meta is written in key order, so "copies" comes before "mod" although it was added second.
    item.Meta = {{"mod", "123"}, {"copies", "2"}};
    item.Modified = core::FromUnixSeconds(1700000000);
    item.Size = 1 << 20;
    j = ToJson(item);
    EXPECT_EQ(j["contentsOnly"], true);
    EXPECT_EQ(core::EncodeJson(j["meta"]), "{\"copies\":\"2\",\"mod\":\"123\"}");

    Item back;
    ASSERT_TRUE(FromJson(j, back));
    // Comparing the JSON of both items covers the members the test doesn't name.
    EXPECT_EQ(ToJson(back), j);
    EXPECT_EQ(back.Modified, item.Modified);
}

// AppendJson writes the text straight into a string, while ToJson builds a tree that is encoded
// afterwards. The two paths have to agree byte for byte, so a member added to one must be added to
// the other.
TEST(Item, WrittenInOnePassAsTheJsonForm) {
    // Each member left out and written, times with and without fractions,
    // extreme numbers, and text that must be escaped or replaced.
    Item bare;
    Item full;
    full.ID = ItemID("junk", "C:\\T", "");
    full.Module = "junk";
    full.Category = "Temporary <files> & more";
    full.Group = "g\u2028\"1\"";
    full.Title = "\x01\x1f title\ttab";
    // The byte 0xff here and the lone 0xc3 used as a meta key are not valid UTF-8; both writers
    // must replace them in the same way.
    full.Path = "C:\\T\\\xff bad.txt";
    full.IsDir = true;
    full.Size = std::numeric_limits<int64_t>::max();
    full.Files = -1;
    full.Modified = core::FromUnixSeconds(1700000000) + std::chrono::nanoseconds(120);
    full.Note = "note \u00e9";
    full.Risk = "safe";
    full.Selected = true;
    full.Actions = {"delete", "open <folder>"};
    full.ContentsOnly = true;
    full.Recycle = true;
    full.Meta = {{"z", ""}, {"a key \"q\"", "v\n"}, {"\xc3", "cut"}};
    // Same text as full, but with a time in whole seconds and with empty actions and meta, so
    // those forms are met beside filled members too.
    Item whole = full;
    whole.Modified = core::FromUnixSeconds(1700000000);
    whole.Actions.clear();
    whole.Meta.clear();
    for (const Item* item : {&bare, &full, &whole}) {
        // The text starts with "[" to show that AppendJson adds to the string and doesn't replace
        // it.
        std::string out = "[";
        AppendJson(out, *item);
        EXPECT_EQ(out, "[" + core::EncodeJson(ToJson(*item))) << core::EncodeJson(ToJson(*item));
    }
}

TEST(Item, NoActionsIsAnEmptyList) {
    Item item;
    item.Risk = "protected";
    EXPECT_TRUE(ToJson(item)["actions"].is_array());
}

// The counters items, freed and skipped are written even when zero; held, undo, detail and removed
// appear only once they hold something.
TEST(ActionResult, EmptyMembersAreLeftOut) {
    ActionResult res;
    res.Action = "delete";
    EXPECT_EQ(core::EncodeJson(ToJson(res)),
              "{\"action\":\"delete\",\"items\":0,\"freed\":0,\"skipped\":0}");
    res.Held = 5;
    res.Undo = "b";
    res.Detail["files"] = 3;
    res.Removed = {"x"};
    core::Json j = ToJson(res);
    EXPECT_EQ(j["held"], 5);
    EXPECT_EQ(j["undo"], "b");
    EXPECT_EQ(j["detail"]["files"], 3);
    ActionResult back;
    ASSERT_TRUE(FromJson(j, back));
    EXPECT_EQ(ToJson(back), j);
}

// Of 60 failures the first 50 are kept and the rest dropped, so the last line is that of C:\x49.
TEST(ActionResult, FailureLinesStopAtFifty) {
    ActionResult res;
    for (int i = 0; i < 60; ++i) res.fail("C:\\x" + std::to_string(i), core::Error::New("busy"));
    ASSERT_EQ(res.Failed.size(), kMaxFailLines);
    EXPECT_EQ(res.Failed[0], "C:\\x0 \u2014 busy");
    EXPECT_EQ(res.Failed[49], "C:\\x49 \u2014 busy");
}

TEST(ActionRequest, DecodesMembersInAnyCase) {
    ActionRequest req;
    ASSERT_TRUE(core::DecodeJson(
        R"({"Module":"junk","ACTION":"delete","ids":["a","b"],"mode":"recycle","options":{"target":"E:\\"}})",
        req));
    EXPECT_EQ(req.Module, "junk");
    EXPECT_EQ(req.Action, "delete");
    EXPECT_EQ(req.IDs, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(req.Mode, "recycle");
    EXPECT_EQ(req.Options["target"], "E:\\");
    // A single string where a list is expected fails the decoding and is not taken as a list of
    // one.
    EXPECT_FALSE(core::DecodeJson(R"({"ids":"a"})", req));
}

TEST(HasAction, ExactAndCaseSensitive) {
    Item item;
    item.Actions = {"delete", "move"};
    EXPECT_TRUE(hasAction(item, "delete"));
    EXPECT_FALSE(hasAction(item, "Delete"));
    EXPECT_FALSE(hasAction(item, "truncate"));
}

TEST(CloneItems, CopiesShareNothing) {
    Item item;
    item.Actions = {"delete"};
    item.Meta = {{"k", "v"}};
    std::vector<Item> src{item};
    auto copy = CloneItems(src);
    copy[0].Actions.push_back("move");
    copy[0].Meta["k"] = "w";
    EXPECT_EQ(src[0].Actions.size(), 1u);
    EXPECT_EQ(src[0].Meta["k"], "v");
}

// There are three outcomes: match, no match, and nullopt for a malformed pattern such as an
// unclosed "[". A "*" doesn't cross a backslash, and letter case counts.
TEST(Patterns, MatchLikeThePlatform) {
    struct Case {
        const char* pattern;
        const char* name;
        std::optional<bool> want;
    };
    const Case cases[] = {
        {"*.avd", "Pixel.avd", true}, {"*.avd", "Pixel.avd2", false}, {"a?c", "abc", true},
        {"a?c", "ac", false},         {"[a-c]x", "bx", true},         {"[^a-c]x", "bx", false},
        {"[^a-c]x", "dx", true},      {"*", "a\\b", false},           {"[", "a", std::nullopt},
        {"a[", "a", std::nullopt},    {"*.LOG", "x.log", false},      {"x*y*z", "xaybz", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchPattern(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
}

TEST(HasAny, NamesAndPatterns) {
    testutil::TempDir dir;
    dir.WriteFile("config.ini", "x");
    dir.MakeDir("Pixel.avd");
    EXPECT_TRUE(hasAny(dir.Path(), {"missing", "config.ini"}));
    EXPECT_TRUE(hasAny(dir.Path(), {"*.avd"}));
    EXPECT_TRUE(hasAny(dir.Path(), {"conf?g.ini"}));
    EXPECT_FALSE(hasAny(dir.Path(), {"*.qcow2", "nothing"}));
    // A malformed pattern counts as not found here, and so does any pattern in a folder that
    // doesn't exist.
    EXPECT_FALSE(hasAny(dir.Path(), {"[bad"}));
    EXPECT_FALSE(hasAny(dir.Join("absent"), {"*"}));
    auto found = glob(dir.Path() + "\\*");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], dir.Join("Pixel.avd"));  // name order: upper case first
}

// A folder's own name is no pattern: "[prod]" is not the class of p, r, o, d.
TEST(HasAny, FolderNamesAreTakenAsWritten) {
    testutil::TempDir dir;
    const std::string prod = dir.MakeDir("kafka\\[prod]");
    dir.WriteFile("kafka\\[prod]\\00000000000000000000.index", "i");
    dir.WriteFile("kafka\\[prod]\\CURRENT", "c");
    dir.MakeDir("kafka\\p");  // what "[prod]" as a class would match
    EXPECT_TRUE(hasAny(prod, {"*.index"}));
    EXPECT_TRUE(hasAny(prod, {"CURRENT"}));
    EXPECT_FALSE(hasAny(dir.Join("kafka\\p"), {"*.index"}));
    // The part of a path before its first "*" or "?" is taken literally up to the folder, so
    // "[prod]" names the real folder.
    EXPECT_EQ(glob(prod + "\\*.index"),
              std::vector<std::string>{prod + "\\00000000000000000000.index"});
    // Past the first "*" or "?" a class is still a class.
    EXPECT_EQ(glob(dir.Path() + "\\k?fka\\[[]p*\\C[U]RRENT"),
              std::vector<std::string>{prod + "\\CURRENT"});
    // Without "*" or "?" in the path, the brackets are a class again and match the folder "p".
    // Code that has a real folder name should use the two-argument form below.
    EXPECT_EQ(glob(dir.Path() + "\\kafka\\[prod]"), std::vector<std::string>{dir.Join("kafka\\p")});
    EXPECT_EQ(glob(prod, "*"), (std::vector<std::string>{prod + "\\00000000000000000000.index",
                                                         prod + "\\CURRENT"}));
}

// An info row without a tone leaves that member out, and extra is passed through as given.
TEST(Report, SummaryRowsWarningsAndExtra) {
    Report r;
    r.Module = "browsers";
    r.Info.push_back({"Chrome", "1.0 MB", ""});
    r.Info.push_back({"Edge", "running", "warn"});
    r.Warnings.push_back("Chrome running");
    r.Extra = core::Json::object({{"neverTouch", core::Json::array({"Cookies"})}});
    r.Finish();
    core::Json j = ToJson(r);
    EXPECT_EQ(core::EncodeJson(j["info"]),
              "[{\"label\":\"Chrome\",\"value\":\"1.0 "
              "MB\"},{\"label\":\"Edge\",\"value\":\"running\",\"tone\":\"warn\"}]");
    EXPECT_EQ(j["warnings"][0], "Chrome running");
    EXPECT_EQ(j["extra"]["neverTouch"][0], "Cookies");
    Report back;
    ASSERT_TRUE(FromJson(j, back));
    EXPECT_EQ(ToJson(back), j);
}
