// The pieces of the size tree that both the walked tree and the tree from the
// master file table stand on: the bounded lists, finalize, age buckets,
// extensions and the split of a folder's own files.
#include <gtest/gtest.h>

#include "core/json.h"
#include "fsx/tree.h"

using namespace fsx;

namespace {

// Path stays empty and the time is 0, since the lists tested here go by size and name.
FileRec Rec(std::string name, int64_t size) {
    return FileRec{"", std::move(name), size, 0};
}

// Sets the back link but does not attach the node: the caller must still move it into the parent's
// Children, or finalize will not reach it.
std::unique_ptr<Node> MakeNode(std::string name, Node* parent, int64_t own, int64_t files) {
    auto n = std::make_unique<Node>();
    n->Name = std::move(name);
    n->Parent = parent;
    n->own = own;
    n->Files = files;
    return n;
}

}  // namespace

TEST(TopK, KeepsTheLargestAndTiesKeepTheFirst) {
    topK list(3);
    // Until the list is full, min answers 0, so a caller using it as a cut-off turns away no file
    // with a size above 0.
    EXPECT_EQ(list.min(), 0);
    list.offer(Rec("a", 10));
    list.offer(Rec("b", 30));
    EXPECT_EQ(list.min(), 0);  // not full yet
    list.offer(Rec("c", 20));
    EXPECT_EQ(list.min(), 10);
    list.offer(Rec("tie", 10));  // equal to the smallest: not taken
    list.offer(Rec("d", 5));
    EXPECT_EQ(list.min(), 10);
    // 25 beats the smallest entry, so a (10) leaves and the list holds 30, 25 and 20.
    list.offer(Rec("e", 25));
    auto got = list.sorted();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].Name, "b");
    EXPECT_EQ(got[1].Name, "e");
    EXPECT_EQ(got[2].Name, "c");
    // Taking the sorted result does not empty the list; its minimum can still be read.
    EXPECT_EQ(list.min(), 20);
}

TEST(TopK, ManyOffersKeepExactlyTheTopK) {
    topK list(50);
    // 7919 shares no factor with 1000, so the products modulo 1000 give each size from 0 to 999
    // exactly once in scattered order. The top 50 must then be 999 down to 950 without gaps or
    // repeats.
    for (int i = 0; i < 1000; ++i) list.offer(Rec(std::to_string(i), (i * 7919) % 1000));
    auto got = list.sorted();
    ASSERT_EQ(got.size(), 50u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].Size, 999 - static_cast<int64_t>(i));
}

TEST(Finalize, SumsCountsAndOrdersBottomUp) {
    auto root = MakeNode("C:\\data", nullptr, 5, 1);
    root->Age = {5, 0, 0, 0, 0};
    root->Newest = 100;
    auto small = MakeNode("small", root.get(), 10, 2);
    small->Age = {0, 10, 0, 0, 0};
    small->Newest = 300;
    auto big = MakeNode("big", root.get(), 100, 3);
    big->Age = {0, 0, 0, 0, 100};
    auto inner = MakeNode("inner", big.get(), 1000, 4);
    inner->Age = {0, 0, 1000, 0, 0};
    inner->Newest = 200;
    // Moving the unique_ptr leaves the node where it is, so the Parent pointers taken earlier with
    // get() stay correct.
    big->Children.push_back(std::move(inner));
    // small goes in before big so that the order checked below can only come from sorting.
    root->Children.push_back(std::move(small));
    root->Children.push_back(std::move(big));

    finalize(root.get());
    // The root's own 5, small's 10 and big's 1100, where big is its own 100 plus inner's 1000.
    EXPECT_EQ(root->Size, 1115);
    EXPECT_EQ(root->Files, 10);
    EXPECT_EQ(root->Dirs, 3);
    // The latest time comes from small, not from the root or the largest child, so it has to be a
    // maximum over the whole subtree.
    EXPECT_EQ(root->Newest, 300);
    EXPECT_EQ(root->Age, (AgeTotals{5, 10, 1000, 0, 100}));
    ASSERT_EQ(root->Children.size(), 2u);
    EXPECT_EQ(root->Children[0]->Name, "big");
    EXPECT_EQ(root->Children[0]->Size, 1100);
    EXPECT_EQ(root->Children[0]->Dirs, 1);
    EXPECT_EQ(root->Children[0]->Files, 7);
    EXPECT_EQ(root->Children[0]->Children[0]->Path(), "C:\\data\\big\\inner");
    EXPECT_DOUBLE_EQ(root->Children[1]->AgeScore(), 1.0);
    // The score is the mean bucket index weighted by bytes: 2410 / 1115, about 2.16. The root's 5
    // bytes in bucket 0 add nothing above the line but count below it.
    EXPECT_DOUBLE_EQ(root->AgeScore(), (10.0 * 1 + 1000.0 * 2 + 100.0 * 4) / 1115.0);
}

TEST(Node, EmptyNodeHasNoAgeScore) {
    Node n;
    // A lone node with neither parent nor children is valid input. Its Size of 0 would be the
    // divisor of the score, hence the special value.
    finalize(&n);
    EXPECT_EQ(n.AgeScore(), -1);
    EXPECT_EQ(n.Size, 0);
    EXPECT_EQ(n.Dirs, 0);
}

TEST(AgeBucket, Boundaries) {
    constexpr int64_t kDay = 86400;
    // Ages are in seconds, and each bucket includes its lower bound: 2592000 is exactly 30 days
    // and already belongs to bucket 1, one second less to bucket 0. Negative ages, from files
    // dated in the future, fall into bucket 0.
    struct Case {
        int64_t age;
        int bucket;
    } cases[] = {
        {-1000, 0},
        {0, 0},
        {2591999, 0},
        {2592000, 1},
        {182 * kDay - 1, 1},
        {182 * kDay, 2},
        {365 * kDay - 1, 2},
        {365 * kDay, 3},
        {730 * kDay - 1, 3},
        {730 * kDay, 4},
        // the file system's zero time (1601) measured from today
        {13'000'000'000LL, 4},
    };
    for (const auto& c : cases) EXPECT_EQ(ageBucket(c.age), c.bucket) << c.age;
}

TEST(Extension, NamesToExtensions) {
    // The last dot of the final path component decides, so the dot in dir.d does not count and
    // a.tar.gz gives .gz. A leading dot is enough, which makes .gitignore its own extension.
    // Lowering also covers letters outside ASCII.
    struct Case {
        const char* name;
        const char* ext;
    } cases[] = {
        {"photo.JPG", ".jpg"}, {"README", "(none)"},      {".gitignore", ".gitignore"},
        {"a.tar.gz", ".gz"},   {"dir.d\\file", "(none)"}, {"x.Ünï", ".ünï"},
    };
    for (const auto& c : cases) EXPECT_EQ(extOf(c.name), c.ext) << c.name;
}

TEST(Extension, TableMergesAndKeepsTheLargestForty) {
    ExtTable folder;
    addExt(folder, "a.TXT", 10);
    addExt(folder, "b.txt", 5);
    ExtTable all;
    addExt(all, "c.txt", 1);
    mergeExt(all, folder);
    ASSERT_EQ(all.size(), 1u);
    // Both spellings share one entry: 10 + 5 from the merged folder and 1 already present.
    EXPECT_EQ(all[".txt"].Size, 16);
    EXPECT_EQ(all[".txt"].Count, 3);
    EXPECT_EQ(core::EncodeJson(ToJson(all[".txt"])), R"({"ext":".txt","size":16,"count":3})");
    // Sixty more extensions, each far larger than .txt, make 61 entries. The forty largest are .59
    // down to .20, and .txt with its 16 bytes falls out.
    for (int i = 0; i < 60; ++i) addExt(all, core::Format("f.%d", i), 1000 + i);
    auto top = topExt(all);
    ASSERT_EQ(top.size(), 40u);
    EXPECT_EQ(top[0].Ext, ".59");
    EXPECT_EQ(top.back().Ext, ".20");
    for (const auto& e : top) EXPECT_NE(e.Ext, ".txt");
}

TEST(FolderFiles, RemovingFilesKeepsTheOthersAndTheirNames) {
    FolderFiles list;
    // A long name, an empty one and one with a multi-byte character make the name lengths uneven,
    // so a wrong offset after a removal would show.
    const std::vector<std::string> names = {"a", "a much longer name than fits inline.iso", "",
                                            "b\u00e9.txt", "last"};
    for (size_t i = 0; i < names.size(); ++i) list.Add(names[i], int64_t(100 - i), int64_t(i));
    ASSERT_EQ(list.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(list[i].Name, names[i]);
        EXPECT_EQ(list[i].Size, int64_t(100 - i));
        EXPECT_EQ(list[i].Mod, int64_t(i));
    }
    // Takes out entries 1 and 3, so the survivors have to close up while each keeps its own name.
    list.EraseIf([](const FileView& f) { return f.Size % 2 == 1; });  // sizes 99 and 97
    std::vector<std::string> left;
    for (const FileView f : list) left.emplace_back(f.Name);
    EXPECT_EQ(left, (std::vector<std::string>{"a", "", "last"}));
    // Adding after a removal must append behind the survivors without touching their names.
    list.Add("added", 1, 2);
    EXPECT_EQ(list[3].Name, "added");
}

TEST(FolderFiles, ABorrowedListCopiesBeforeItChanges) {
    const std::string names = "bigsmall.txt";
    // Each record holds the offset and length of its name in the shared text, then size and time:
    // "big" is 3 characters from 0, "small.txt" 9 characters from 3.
    const FolderFiles::Rec recs[] = {{0, 3, 500, 1}, {3, 9, 20, 2}};
    FolderFiles list;
    list.Add("dropped", 1, 1);
    // Borrowing replaces what the list held, so "dropped" is gone. The records and the text stay
    // with the lender and must outlive their use by the list.
    list.Borrow(recs, 2, names.data());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Name, "big");
    EXPECT_EQ(list[1].Name, "small.txt");
    // The move carries the borrowed state along, so the new list is the one that must copy before
    // its first change.
    FolderFiles moved = std::move(list);
    EXPECT_EQ(moved[1].Size, 20);
    moved.EraseIf([](const FileView& f) { return f.Name == "big"; });
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].Name, "small.txt");
    EXPECT_EQ(moved[0].Mod, 2);
    moved.Add("new", 7, 3);
    EXPECT_EQ(moved[1].Name, "new");
    // The lent memory was never written.
    EXPECT_EQ(names, "bigsmall.txt");
    EXPECT_EQ(recs[0].size, 500);
}

TEST(FolderFiles, FortyAreKeptTheFortyFirstIsSummed) {
    for (int count : {40, 41}) {
        std::vector<FileRec> files;
        for (int i = 0; i < count; ++i) files.push_back(Rec(core::Format("f%d", i), 100 + i));
        Node n;
        // With 41 files of 100 to 140 bytes, the smallest is the one left out: it goes into
        // OtherCount and OtherSize, so the folder's total can still be accounted for. With 40
        // nothing is left over.
        setFolderFiles(n, files, 40);
        EXPECT_EQ(n.TopFiles.size(), 40u);
        EXPECT_EQ(n.TopFiles.front().Size, 100 + count - 1);
        EXPECT_EQ(n.OtherCount, count - 40);
        EXPECT_EQ(n.OtherSize, count == 41 ? 100 : 0);
    }
}

TEST(FileRec, JsonOmitsAnEmptyPath) {
    // A folder's own files leave Path empty because the folder already gives it, and the member is
    // then omitted rather than written as "".
    EXPECT_EQ(core::EncodeJson(ToJson(FileRec{"", "a<b", 3, 4})),
              R"({"name":"a\u003cb","size":3,"mod":4})");
    EXPECT_EQ(core::EncodeJson(ToJson(FileRec{"C:\\a", "a", 3, 4})),
              R"({"path":"C:\\a","name":"a","size":3,"mod":4})");
}

TEST(TreeOptions, ZeroFieldsTakeDefaults) {
    auto opt = withDefaults({});
    EXPECT_EQ(opt.TopFilesPerDir, 40);
    EXPECT_EQ(opt.LargestN, 300);
    EXPECT_EQ(opt.UntouchedN, 300);
    // 50 MiB.
    EXPECT_EQ(opt.UntouchedMin, 52428800);
    EXPECT_EQ(opt.UntouchedAge, std::chrono::hours(24 * 365));
    // Fields are set one by one: the zeros for LargestN and UntouchedMin ask for defaults, while
    // the nonzero fields beside them are kept.
    auto kept = withDefaults({5, 0, 7, 0, std::chrono::seconds(1)});
    EXPECT_EQ(kept.TopFilesPerDir, 5);
    EXPECT_EQ(kept.UntouchedN, 7);
    EXPECT_EQ(kept.UntouchedAge, std::chrono::seconds(1));
}
