/*
 * Exercises the file facts that the platform layer derives: link and cloud flags, creation times,
 * sizes on disk, resolved paths, file keys, hidden marks and moved user folders. Pure rules are
 * fed FileInfo records built in memory by Record, while others run on real files in a temporary
 * folder. Where a real disk or shell cannot be made to give the wanted answer, a Seam holding
 * lambdas supplies it. The installed seam is state shared with the code under test, so ScopedSeam
 * clears it when the test leaves its scope. Those lambdas capture test locals by reference, which
 * is why the locals are declared before the ScopedSeam.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>

#include "core/files.h"
#include "core/text.h"
#include "platform/bigfile.h"
#include "platform/errors.h"
#include "platform/filefacts.h"
#include "platform/paths.h"
#include "platform/seam.h"
#include "testutil.h"

using namespace platform;

namespace {

// SetLinkFlags runs after the attributes and tag are stored because it derives the link flags from
// them. The size of 1000 is the length that the AllocSize test expects whenever no smaller
// allocated size applies. Passing false for from_windows leaves the attribute bits in place but
// marks them as not to be believed.
FileInfo Record(uint32_t attrs, uint32_t tag = 0, bool from_windows = true) {
    FileInfo info;
    info.HasAttrData = from_windows;
    info.Attributes = attrs;
    info.ReparseTag = tag;
    info.Size = 1000;
    SetLinkFlags(info);
    return info;
}

// Installs a seam for the life of the object.
class ScopedSeam {
  public:
    explicit ScopedSeam(std::shared_ptr<Seam> seam) { SetSeamForTests(std::move(seam)); }
    // Clears the seam instead of restoring an earlier one, so two of these objects must not
    // overlap: the end of the inner one would leave the outer one without its seam.
    ~ScopedSeam() { SetSeamForTests(nullptr); }
};

// Tags of files that carry the reparse attribute but still behave as ordinary data: the table
// below expects HasReparseAttr to be true for them and IsReparse to be false.
constexpr uint32_t kTagCloud = 0x9000001A;
constexpr uint32_t kTagWof = 0x80000017;
constexpr uint32_t kTagDedup = 0x80000013;

}  // namespace

TEST(FileFacts, RecordTests) {
    struct Case {
        const char* what;
        std::optional<FileInfo> info;
        bool reparse, reparse_attr, cloud_only;
    };
    // IsReparse is the cautious answer: links and kinds it does not recognise count, so tag
    // 0x80000099 gives true, while the cloud, WOF, deduplication and alias tags give false.
    // HasReparseAttr follows the raw attribute bit whatever the tag. The last row sets both the
    // reparse and offline bits but has no Windows data, and so all three answers are false.
    const Case cases[] = {
        {"missing record", std::nullopt, false, false, false},
        {"ordinary file", Record(0x20), false, false, false},
        {"ordinary folder", Record(kAttrDirectory), false, false, false},
        {"junction", Record(kAttrDirectory | kAttrReparsePoint, kReparseTagMountPoint), true, true,
         false},
        {"folder symbolic link", Record(kAttrDirectory | kAttrReparsePoint, kReparseTagSymlink),
         true, true, false},
        {"file symbolic link", Record(kAttrReparsePoint, kReparseTagSymlink), true, true, false},
        {"OneDrive placeholder folder",
         Record(kAttrDirectory | kAttrReparsePoint | kAttrRecallOnDataAccess, kTagCloud), false,
         true, true},
        {"OneDrive online-only file",
         Record(kAttrReparsePoint | kAttrRecallOnDataAccess, kTagCloud), false, true, true},
        {"WOF-compressed file", Record(kAttrReparsePoint, kTagWof), false, true, false},
        {"deduplicated file", Record(kAttrReparsePoint | kAttrSparse, kTagDedup), false, true,
         false},
        {"app execution alias", Record(kAttrReparsePoint, 0x8000001B), false, true, false},
        {"folder of tag 0 (a Unix link under Wine)", Record(kAttrDirectory | kAttrReparsePoint, 0),
         true, true, false},
        {"folder of an unknown kind", Record(kAttrDirectory | kAttrReparsePoint, 0x80000099), true,
         true, false},
        {"file of an unknown kind", Record(kAttrReparsePoint, 0x80000099), true, true, false},
        {"file of tag 0", Record(kAttrReparsePoint, 0), true, true, false},
        {"offline file", Record(kAttrOffline), false, false, true},
        {"recall-on-open file", Record(kAttrRecallOnOpen), false, false, true},
        {"pinned file", Record(kAttrPinned), false, false, false},
        {"facts not from Windows", Record(kAttrReparsePoint | kAttrOffline, 0, false), false, false,
         false},
    };
    for (const auto& c : cases) {
        // A missing record is passed as a null pointer, which the three predicates must accept and
        // answer with false.
        const FileInfo* info = c.info ? &*c.info : nullptr;
        EXPECT_EQ(IsReparse(info), c.reparse) << c.what;
        EXPECT_EQ(HasReparseAttr(info), c.reparse_attr) << c.what;
        EXPECT_EQ(IsCloudOnly(info), c.cloud_only) << c.what;
    }
}

TEST(FileFacts, CloudFlags) {
    auto pinned = CloudFlags(kAttrPinned);
    EXPECT_TRUE(pinned.local);
    EXPECT_TRUE(pinned.pinned);
    auto online = CloudFlags(kAttrRecallOnDataAccess);
    EXPECT_FALSE(online.local);
    EXPECT_FALSE(online.pinned);
    // The two flags are independent: with both bits set the file is pinned yet not local, as when
    // it is meant to be kept on the disk but its contents are not there yet.
    EXPECT_FALSE(CloudFlags(kAttrOffline | kAttrPinned).local);
    EXPECT_TRUE(CloudFlags(kAttrPinned | kAttrOffline).pinned);
}

TEST(FileFacts, CreationTime) {
    testutil::TempDir dir;
    // The five-minute margin on both sides keeps the test from depending on the file system's
    // clock agreeing exactly with the system clock.
    auto before = std::chrono::system_clock::now() - std::chrono::minutes(5);
    auto info = Lstat(dir.WriteFile("new.txt", "x"));
    ASSERT_TRUE(info);
    auto created = CreationTime(&*info);
    EXPECT_GT(created, before);
    EXPECT_LT(created, std::chrono::system_clock::now() + std::chrono::minutes(5));

    FileInfo synthetic = Record(0);
    // A FILETIME counts steps of 100 ns from 1601, and the first number is the start of 1970 on
    // that scale. Ten million steps make a second, so adding a billion seconds' worth must come
    // back as Unix second 1,000,000,000.
    synthetic.CreationFiletime = 116444736000000000LL + 10'000'000LL * 1'000'000'000LL;
    EXPECT_EQ(core::UnixSeconds(CreationTime(&synthetic)), 1'000'000'000);

    // Without Windows data there is no creation time to use, so the modification time stands in
    // for it.
    FileInfo foreign = Record(0, 0, false);
    foreign.ModTime = core::FromUnixSeconds(1234567);
    EXPECT_EQ(CreationTime(&foreign), foreign.ModTime);
}

// The arguments are the low half, the high half and the error code. A low half of 0xFFFFFFFF is
// both a possible size and the Windows mark of failure, so the error code has to decide: 0 makes
// it 4294967295 bytes, 5 makes it an error. With a high half of 1 and a low half of 5 the size is
// 4294967296 + 5.
TEST(FileFacts, CompressedSizeAnswer) {
    auto max_low = compressedSizeAnswer(0xFFFFFFFF, 0, 0);
    ASSERT_TRUE(max_low);
    EXPECT_EQ(*max_low, 4294967295LL);
    auto big = compressedSizeAnswer(5, 1, 0);
    ASSERT_TRUE(big);
    EXPECT_EQ(*big, 4294967301LL);
    auto failed = compressedSizeAnswer(0xFFFFFFFF, 0, 5);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().SysCode(), 5u);
}

TEST(FileFacts, SizeOnDiskOfRealFiles) {
    testutil::TempDir dir;
    auto size = SizeOnDisk(dir.WriteFile("a.bin", std::string(3000, 'a')));
    ASSERT_TRUE(size);
    // The exact figure depends on how the file system allocates space, so the test asks for no
    // more than a positive one.
    EXPECT_GT(*size, 0);
    auto missing = SizeOnDisk(dir.Join("missing.bin"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(IsNotExist(missing.error()));
}

TEST(FileFacts, AllocSizeAsksOnlyForSparseCompressedAndReparseFiles) {
    std::atomic<int> calls{0};
    std::string asked;
    int64_t answer = 0;
    bool fail = false;
    auto seam = std::make_shared<Seam>();
    // Answers with either a size or error 5, access denied. Capturing by reference lets the loop
    // below change the answer for each row without installing another seam.
    seam->size_on_disk = [&](std::string_view path) -> std::optional<core::Result<int64_t>> {
        ++calls;
        asked = path;
        if (fail) return core::Result<int64_t>(core::Fail(WinError(5)));
        return core::Result<int64_t>(answer);
    };
    ScopedSeam scoped(seam);

    FileInfo plain = Record(0x20);
    EXPECT_EQ(AllocSize("C:\\data", "plain.txt", &plain), 1000);
    EXPECT_EQ(calls, 0);
    // The compressed bit is set, but the record has no Windows data, so the bit is ignored: the
    // length is returned and the disk is not asked.
    FileInfo no_facts = Record(kAttrCompressed, 0, false);
    EXPECT_EQ(AllocSize("C:\\data", "x", &no_facts), 1000);
    EXPECT_EQ(calls, 0);

    struct Case {
        uint32_t attrs;
        int64_t on_disk;
        bool fail;
        int64_t want;
    };
    // A successful query gives the smaller of the allocated size and the length, so 4096 against
    // 1000 gives 1000. The sparse row with 0 shows that zero is a real answer and not a missing
    // one.
    const Case cases[] = {
        {kAttrCompressed, 400, false, 400},
        {kAttrSparse, 0, false, 0},
        {kAttrReparsePoint, 999, false, 999},
        {kAttrSparse, 4096, false, 1000},   // larger than the length: the length
        {kAttrCompressed, 10, true, 1000},  // failed query: the length
    };
    for (const auto& c : cases) {
        answer = c.on_disk;
        fail = c.fail;
        FileInfo info = Record(c.attrs);
        EXPECT_EQ(AllocSize("C:\\data", "f.bin", &info), c.want) << c.attrs << " " << c.on_disk;
    }
    EXPECT_EQ(asked, "C:\\data\\f.bin");
    // One query for each row of the table, and none from the two calls before it.
    EXPECT_EQ(calls, 5);
}

// The UNC form is tried as a whole and becomes a plain share path with two leading backslashes.
// Otherwise just the four-character prefix goes, which is why a lower-case "unc" stays behind as
// if it were a folder name. The device prefix with a dot is left as it is.
TEST(FileFacts, StripVerbatim) {
    EXPECT_EQ(stripVerbatim("\\\\?\\UNC\\server\\share\\x"), "\\\\server\\share\\x");
    EXPECT_EQ(stripVerbatim("\\\\?\\C:\\Windows"), "C:\\Windows");
    EXPECT_EQ(stripVerbatim("\\\\?\\unc\\server\\share"), "unc\\server\\share");  // exact case only
    EXPECT_EQ(stripVerbatim("C:\\plain"), "C:\\plain");
    EXPECT_EQ(stripVerbatim("\\\\.\\C:\\x"), "\\\\.\\C:\\x");
}

TEST(FileFacts, FinalPathOfRealAndMissingPaths) {
    testutil::TempDir dir;
    std::string file = dir.WriteFile("sub\\file.txt", "x");
    for (auto final : {CanonicalPath(file), ResolvedPath(file)}) {
        ASSERT_TRUE(final);
        // Compared without regard to case because Windows names are, and the resolved path need
        // not repeat the letter case of the path passed in.
        EXPECT_TRUE(core::EqualFold(*final, file)) << *final;
        EXPECT_FALSE(final->starts_with("\\\\?\\")) << *final;
    }
    auto folder = CanonicalPath(dir.Join("sub"));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(core::EqualFold(*folder, dir.Join("sub"))) << *folder;

    // An empty string means that nothing exists at the path, even when its parent folders are
    // missing too. This differs from nullopt, which the locked path in the next test gives when
    // something is there but its final path cannot be told.
    EXPECT_EQ(CanonicalPath(""), std::optional<std::string>(""));
    EXPECT_EQ(CanonicalPath(dir.Join("missing.txt")), std::optional<std::string>(""));
    EXPECT_EQ(ResolvedPath(dir.Join("missing\\deeper\\x")), std::optional<std::string>(""));
}

TEST(FileFacts, FinalPathOfLinksThroughTheSeam) {
    // A junction C:\data\link -> C:\Windows, and a share reached through it.
    auto seam = std::make_shared<Seam>();
    std::vector<uint32_t> flags_seen;
    // The flag decides what is opened: with kFlagOpenReparsePoint the junction itself answers,
    // without it the junction's target does.
    seam->final_path = [&](std::string_view path, uint32_t flags) -> std::optional<FinalPathFact> {
        flags_seen.push_back(flags);
        if (path == "C:\\data\\link") {
            if (flags & kFlagOpenReparsePoint) return FinalPathFact{"\\\\?\\C:\\data\\link"};
            return FinalPathFact{"\\\\?\\C:\\Windows"};
        }
        if (path == "C:\\data\\share") return FinalPathFact{"\\\\?\\UNC\\server\\share\\x"};
        if (path == "C:\\data\\locked") return FinalPathFact{"", false};
        return std::nullopt;
    };
    ScopedSeam scoped(seam);
    EXPECT_EQ(CanonicalPath("C:\\data\\link"), std::optional<std::string>("C:\\data\\link"));
    EXPECT_EQ(ResolvedPath("C:\\data\\link"), std::optional<std::string>("C:\\Windows"));
    // CanonicalPath asked first, about the link itself, and ResolvedPath second, following it,
    // with one query each. The check has to stand before the calls below, which add more flags to
    // the list.
    EXPECT_EQ(flags_seen, (std::vector<uint32_t>{kFlagOpenReparsePoint, 0}));
    EXPECT_EQ(ResolvedPath("C:\\data\\share"), std::optional<std::string>("\\\\server\\share\\x"));
    EXPECT_EQ(CanonicalPath("C:\\data\\locked"), std::nullopt);
}

TEST(FileFacts, FullPath) {
    auto p = FullPath("C:\\a\\b\\..\\c");
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, "C:\\a\\c");
    // The length is given explicitly because a plain literal would end at the embedded NUL and
    // leave C:\a, a valid path. A path with a NUL inside must be refused, not cut short.
    EXPECT_FALSE(FullPath(std::string("C:\\a\0b", 7)));
}

TEST(FileFacts, FileKeyNamesThePhysicalFile) {
    testutil::TempDir dir;
    std::string a = dir.WriteFile("a.bin", "same");
    std::string b = dir.Join("b.bin");
    // Gives the same file a second name. This overload throws on failure, so the temporary folder
    // must be on a file system with hard links.
    std::filesystem::create_hard_link(core::PathFromUtf8(a), core::PathFromUtf8(b));
    std::string other = dir.WriteFile("other.bin", "same");
    auto ka = FileKey(a), kb = FileKey(b), ko = FileKey(other), kd = FileKey(dir.Path());
    ASSERT_TRUE(ka);
    ASSERT_TRUE(kb);
    ASSERT_TRUE(ko);
    ASSERT_TRUE(kd);
    EXPECT_EQ(*ka, *kb);
    EXPECT_NE(*ka, *ko);
    EXPECT_NE(*ka, *kd);
    // Either shape of key is accepted, one hex part with 32 digits after it or three hex parts, so
    // the test does not depend on which one this file system yields.
    EXPECT_TRUE(
        std::regex_match(*ka, std::regex("[0-9a-f]+:[0-9a-f]{32}|[0-9a-f]+:[0-9a-f]+:[0-9a-f]+")))
        << *ka;
    EXPECT_FALSE(FileKey(dir.Join("missing")));
}

// The one open that gives a file's bytes gives its FileKey when the file
// has other names (hard links), and none when it has one; a name Windows
// would otherwise trim ("b." is not "b") is not another file's.
TEST(FileFacts, OpenReadWithKeyGivesTheKeyOfLinkedFiles) {
    testutil::TempDir dir;
    std::string a = dir.WriteFile("a.bin", "contents of a");
    std::string link = dir.Join("link.bin");
    std::filesystem::create_hard_link(core::PathFromUtf8(a), core::PathFromUtf8(link));
    std::string single = dir.WriteFile("single.bin", "contents of a");
    // Needed for the trimming case below: without a real "b", opening "b." would fail whether or
    // not the name was trimmed.
    dir.WriteFile("b", "plain b");
    struct Case {
        std::string path;
        bool keyed;
    };
    for (const auto& c : {Case{a, true}, Case{link, true}, Case{single, false}}) {
        // Starts filled so that a call which leaves the key untouched is caught: the file with a
        // single name must have its key emptied.
        std::optional<std::string> key = "stale";
        auto f = BigFile::OpenReadWithKey(c.path, key);
        ASSERT_TRUE(f) << c.path;
        EXPECT_EQ(key.has_value(), c.keyed) << c.path;
        if (c.keyed) {
            EXPECT_EQ(key, FileKey(a)) << c.path;
        }
        // Reading the full contents shows that finding the key did not move the read position or
        // use up the open file.
        char buf[64];
        auto got = f->Read(buf, sizeof buf);
        ASSERT_TRUE(got);
        EXPECT_EQ(std::string(buf, *got), "contents of a");
    }
    std::optional<std::string> key = "stale";
    EXPECT_FALSE(BigFile::OpenReadWithKey(dir.Join("b."), key));
    EXPECT_FALSE(key);
    EXPECT_FALSE(BigFile::OpenReadWithKey(dir.Join("missing"), key));
    EXPECT_FALSE(key);
}

TEST(FileFacts, SetHidden) {
    testutil::TempDir dir;
    std::string file = dir.WriteFile("hold\\x.txt", "x");
    // The folder is hidden before the file inside it, so the second call also shows that a hidden
    // parent does not stand in the way.
    ASSERT_TRUE(SetHidden(dir.Join("hold")));
    ASSERT_TRUE(SetHidden(file));
    for (const auto& p : {dir.Join("hold"), file}) {
        auto info = Lstat(p);
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->Attributes & kAttrHidden) << p;
    }
    auto missing = SetHidden(dir.Join("missing"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(IsNotExist(missing.error()));
}

TEST(FileFacts, SetKnownFolder) {
    // SHSetKnownFolderPath is missing under Wine: the seam stands in for it.
    std::vector<std::pair<const void*, std::string>> calls;
    long answer = 0;
    auto seam = std::make_shared<Seam>();
    seam->set_known_folder = [&](const void* id, std::string_view path) {
        calls.emplace_back(id, std::string(path));
        return answer;
    };
    ScopedSeam scoped(seam);

    // Folder names match by exact case, so "documents" is refused just as the unknown "Temp" is.
    auto lower = SetKnownFolder("documents", "D:\\Docs");
    ASSERT_FALSE(lower);
    EXPECT_EQ(lower.error().Message(), "\"documents\" is not a user folder Velmarind moves");
    auto other = SetKnownFolder("Temp", "D:\\Temp");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().Message(), "\"Temp\" is not a user folder Velmarind moves");
    auto nul = SetKnownFolder("Music", std::string("D:\\a\0b", 6));
    ASSERT_FALSE(nul);
    // Windows error 87 is ERROR_INVALID_PARAMETER, given here for the NUL inside the path.
    EXPECT_EQ(nul.error().SysCode(), 87u) << nul.error().Message();
    // The three refusals above must happen before Windows is asked to change anything.
    EXPECT_TRUE(calls.empty());

    ASSERT_TRUE(SetKnownFolder("Music", "D:\\Music"));
    ASSERT_EQ(calls.size(), 1u);
    // Compares addresses, not contents, so knownFolderID has to return the same pointer each time
    // it is asked for the same name.
    EXPECT_EQ(calls[0].first, knownFolderID("Music"));
    EXPECT_EQ(calls[0].second, "D:\\Music");

    // This is the HRESULT for access denied. A long has 32 bits on Windows, so the cast makes it
    // negative, which marks failure, and the message must still print it as eight hex digits.
    answer = static_cast<long>(0x80070005);
    auto refused = SetKnownFolder("Videos", "D:\\Videos");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(), "Windows refused the new folder location (0x80070005)");
}
