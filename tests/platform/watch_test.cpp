// The directory watcher: its walk over change records in crafted buffers,
// its loop over a stand-in reader (lost changes, failures, cancellation), and
// under Wine what Wine reports (changes in the root and in folders made after
// the start).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/files.h"
#include "platform/watch.h"
#include "testutil.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One change record to be written into a buffer. The two numbers can be forged to test a damaged
// buffer; 64 bits leave room for -1 beside any 32-bit value.
struct record {
    std::u16string name;
    // The next-record offset as written; -1: the real distance (0 for the
    // last record).
    int64_t next = -1;
    // The name length as written; -1: the real one.
    int64_t bytes = -1;
};

// Lays records out as ReadDirectoryChangesW does: offset to the next record, action and name
// length in bytes, four bytes each, then the UTF-16 name without a terminator.
std::vector<std::byte> records(const std::vector<record>& rs) {
    std::vector<std::byte> buf;
    for (size_t k = 0; k < rs.size(); ++k) {
        const auto& r = rs[k];
        const size_t at = buf.size();
        const uint32_t nameBytes = uint32_t(r.name.size() * 2);
        // Rounded up to a multiple of 4, where the next record starts: "a.txt" takes 12 + 10 = 22
        // bytes and so 24.
        size_t len = (12 + nameBytes + 3) / 4 * 4;
        buf.resize(at + len);
        // The offset counts from the start of this record, not of the buffer; 0 marks the last
        // one.
        uint32_t next = k + 1 < rs.size() ? uint32_t(len) : 0;
        // Only the written number changes. The buffer still grows by the real size, so a record
        // hidden behind a forged 0 is really there.
        if (r.next >= 0) next = uint32_t(r.next);
        const uint32_t action = 1;
        const uint32_t written = r.bytes >= 0 ? uint32_t(r.bytes) : nameBytes;
        std::memcpy(buf.data() + at, &next, 4);
        std::memcpy(buf.data() + at + 4, &action, 4);
        std::memcpy(buf.data() + at + 8, &written, 4);
        std::memcpy(buf.data() + at + 12, r.name.data(), nameBytes);
    }
    return buf;
}

TEST(ChangedPaths, RecordsAreWalkedAndJoinedToTheRoot) {
    struct row {
        const char* what;
        std::string root;
        std::vector<record> recs;
        std::vector<std::string> want;
    };
    // Forged rows show where the walk stops: 4000 name bytes reach past the buffer, and an offset
    // of 0 hides the record after it. Both keep the path already found.
    const std::vector<row> rows = {
        {"one name", "C:\\w", {{u"a.txt"}}, {"C:\\w\\a.txt"}},
        {"a root with a separator", "C:\\", {{u"a.txt"}}, {"C:\\a.txt"}},
        {"in order, below folders, duplicates and both names of a rename",
         "C:\\w",
         {{u"Sub\\b.txt"}, {u"old.txt"}, {u"new.txt"}, {u"Sub\\b.txt"}},
         {"C:\\w\\Sub\\b.txt", "C:\\w\\old.txt", "C:\\w\\new.txt", "C:\\w\\Sub\\b.txt"}},
        {"a character outside the first plane",
         "C:\\w",
         {{u"\U0001F600.png"}},
         {"C:\\w\\\xF0\x9F\x98\x80.png"}},
        {"an unpaired surrogate",
         "C:\\w",
         {{std::u16string(u"a") + char16_t(0xD800) + u"b"}},
         {"C:\\w\\a\xEF\xBF\xBD"
          "b"}},
        {"a name running past the end stops the walk",
         "C:\\w",
         {{u"first"}, {u"second", -1, 4000}},
         {"C:\\w\\first"}},
        {"a next offset of 0 ends the walk",
         "C:\\w",
         {{u"first", 0}, {u"second"}},
         {"C:\\w\\first"}},
    };
    for (const auto& r : rows) {
        const auto buf = records(r.recs);
        EXPECT_EQ(ChangedPaths(r.root, buf), r.want) << r.what;
    }
    // Bytes that end inside a record's head give nothing more.
    auto buf = records({{u"a"}, {u"b"}});
    // The record for "a" fills 12 + 2 bytes, rounded to 16, so 20 bytes leave 4 of the next head's
    // 12.
    EXPECT_THAT(ChangedPaths("C:\\w", std::span(buf).first(20)), ElementsAre("C:\\w\\a"));
    EXPECT_THAT(ChangedPaths("C:\\w", {}), IsEmpty());
}

// The arguments of one callback, kept together so that the order of paths and losses can be
// compared.
struct call {
    std::vector<std::string> paths;
    bool overflow;
    bool operator==(const call&) const = default;
};

TEST(WatchLoop, LostChangesComeAsTheirOwnCallAndWatchingGoesOn) {
    std::deque<core::Result<uint32_t>> reads;
    const auto first = records({{u"a"}});
    const auto second = records({{u"b"}, {u"c"}});
    std::vector<const std::vector<std::byte>*> contents;
    // Never cancelled in this test, so the reader's failure at the end counts as a real error.
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    std::vector<call> calls;
    int n = 0;
    auto reader = [&](std::span<std::byte> buf) -> core::Result<uint32_t> {
        // A script of four reads: one change, a loss, two changes, a failure. The failure is also
        // what ends the loop.
        switch (n++) {
            case 0:
                std::memcpy(buf.data(), first.data(), first.size());
                return uint32_t(first.size());
            case 1:
                // A successful read of 0 bytes means that the changes did not fit and were
                // dropped.
                return 0u;
            case 2:
                std::memcpy(buf.data(), second.data(), second.size());
                return uint32_t(second.size());
            default:
                return core::Fail(core::Error::New("the folder went away"));
        }
    };
    std::vector<std::byte> buf(kWatchBufferBytes);
    auto st = WatchLoop(ctx, "C:\\w", buf, reader, [&](const auto& paths, bool overflow) {
        calls.push_back({paths, overflow});
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "the folder went away");
    // The loss is a call with no paths and the flag set; the flag is off again for the next read.
    EXPECT_EQ(calls, (std::vector<call>{
                         {{"C:\\w\\a"}, false}, {{}, true}, {{"C:\\w\\b", "C:\\w\\c"}, false}}));
}

TEST(WatchLoop, AFailedReadAfterTheEndOfTheContextIsNoError) {
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    int reads = 0;
    std::vector<std::byte> buf(64);
    auto st = WatchLoop(
        ctx, "C:\\w", buf,
        [&](std::span<std::byte>) -> core::Result<uint32_t> {
            ++reads;
            // Cancelling inside the read mimics a watch stopped while it waits: the read fails,
            // but the context has ended, so the loop returns success and does not read again.
            cancel();
            return core::Fail(core::Error::New("operation aborted"));
        },
        [](const auto&, bool) { ADD_FAILURE() << "nothing was read"; });
    EXPECT_TRUE(st);
    EXPECT_EQ(reads, 1);
}

// Paths a real watch reported, gathered on its own thread.
class Collected {
  public:
    // The returned function keeps a pointer to this object, which must outlive the watch.
    WatchFunc fn() {
        return [this](const std::vector<std::string>& paths, bool overflow) {
            std::lock_guard lock(mu_);
            overflow_ = overflow_ || overflow;
            seen_.insert(seen_.end(), paths.begin(), paths.end());
            cv_.notify_all();
        };
    }
    // Waits (at most a minute) until every path was reported.
    bool WaitFor(const std::vector<std::string>& want) {
        std::unique_lock lock(mu_);
        // The whole list is checked again at each wake-up. Paths are never removed from seen_, so
        // order, repeats and reports from before the wait make no difference.
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const auto& w : want) {
                if (std::find(seen_.begin(), seen_.end(), w) == seen_.end()) return false;
            }
            return true;
        });
    }
    std::vector<std::string> Seen() {
        // Hands out a copy, as the watcher's thread may add to seen_ once the lock is gone.
        std::lock_guard lock(mu_);
        return seen_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> seen_;
    bool overflow_ = false;
};

TEST(WatchTree, ReportsTheRootsChangesAndThoseInFoldersMadeSinceAndEndsWithItsContext) {
    testutil::TempDir root;
    root.WriteFile("before.txt", "b");
    Collected got;
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    core::Status result = core::Ok();
    // result is written on this thread and read only after the join, which is why it has no lock.
    std::thread watcher([&, ctx = ctx] { result = WatchTree(ctx, root.Path(), got.fn()); });

    // A change made before the read starts is still reported: poll with
    // fresh files until the watch answers.
    int tries = 0;
    // Up to 50 files 100 ms apart, so about five seconds. Each has a new name, and its full path
    // is looked for in what was reported so far.
    for (; tries < 50; ++tries) {
        const std::string probe = root.WriteFile("probe" + std::to_string(tries) + ".txt", "p");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto seen = got.Seen();
        if (std::find(seen.begin(), seen.end(), probe) != seen.end()) break;
    }
    ASSERT_LT(tries, 50) << "the watch reported nothing";

    root.WriteFile("new.txt", "12345");
    EXPECT_TRUE(got.WaitFor({root.Join("new.txt")}));
    // WriteFile makes the folder as well, so the folder and the file in it must both be reported.
    root.WriteFile("Made\\inside.txt", "i");
    EXPECT_TRUE(got.WaitFor({root.Join("Made"), root.Join("Made\\inside.txt")}));
    fs::rename(core::PathFromUtf8(root.Join("before.txt")),
               core::PathFromUtf8(root.Join("after.txt")));
    // A rename counts as a change to both names, so a user of the watch learns of the one that
    // vanished too.
    EXPECT_TRUE(got.WaitFor({root.Join("before.txt"), root.Join("after.txt")}));

    // Has to come before the join: the watch ends with its context, and the thread would otherwise
    // keep waiting.
    cancel();
    watcher.join();
    EXPECT_TRUE(result) << result.error().Message();
}

TEST(WatchTree, AMissingRootFailsAtOnceWithNothingReported) {
    testutil::TempDir dir;
    bool called = false;
    // Runs on the test's own thread, so a watch that did not fail at once would hang here.
    auto st = WatchTree(core::Context::Background(), dir.Join("missing"),
                        [&](const auto&, bool) { called = true; });
    ASSERT_FALSE(st);
    // Windows' codes for a file not found and a path not found; either may come for an absent
    // folder.
    EXPECT_TRUE(st.error().SysCode() == 2 || st.error().SysCode() == 3) << st.error().Message();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace platform
