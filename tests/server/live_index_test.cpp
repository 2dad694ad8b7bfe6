// The live index task, tick by tick, over fixture roots with stand-in
// watchers: when it loads the index, which watchers run, what reaches the
// index and what never does, lost changes, a watch that fails, the end of the
// task, and "/api/library/live".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "api_fixture.h"
#include "core/files.h"
#include "core/log.h"
#include "core/winpath.h"
#include "platform/seam.h"
#include "search/build.h"
#include "server/background.h"
#include "server/live.h"
#include "server/search.h"
#include "settings/settings.h"

namespace server {
namespace {

using ::testing::UnorderedElementsAre;

// Stand-in watchers: each records its root and context, hands out its
// callback and runs until its context ends (or fails at once for a root
// listed in failing).
class FakeWatchers {
  public:
    // Keeps copies of the context and the callback, so a test can later ask whether this watch was
    // ended and can report paths through it from its own thread.
    struct watch {
        std::string root;
        core::Context ctx;
        platform::WatchFunc fn;
    };
    // Records the call before anything else, so a watch that then fails still counts as started
    // and WaitStarted sees it.
    std::optional<core::Status> run(const core::Context& ctx, std::string_view root,
                                    const platform::WatchFunc& fn) {
        {
            // The lock covers only this block. Held across the wait below, it would make Started()
            // block for as long as any watch runs.
            std::lock_guard lock(mu_);
            started_.push_back({std::string(root), ctx, fn});
            if (failing_ == root)
                return core::Status(core::Fail(core::Error::New("no such folder")));
        }
        // Blocks like a running watcher until the task ends the context, so the task has to call
        // it away from the thread that ticks.
        ctx.Wait();
        return core::Status(core::Ok());
    }
    // Returns a copy taken under the lock, so callers can index it and call its callbacks while
    // other watches are still being added.
    std::vector<watch> Started() {
        std::lock_guard lock(mu_);
        return started_;
    }
    std::vector<std::string> Roots() {
        std::vector<std::string> out;
        for (const auto& w : Started()) out.push_back(w.root);
        return out;
    }
    // Waits until n watches have started.
    bool WaitStarted(size_t n) {
        // Up to 2000 looks, 5 ms apart, give slow threads about ten seconds; a watch that never
        // starts gives false instead of a hang.
        for (int i = 0; i < 2000; ++i) {
            if (Started().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Must be called before the tick that starts the watch, because run compares the root once, on
    // entry. Only one root can be failing at a time.
    void Fail(std::string root) {
        std::lock_guard lock(mu_);
        failing_ = std::move(root);
    }

  private:
    std::mutex mu_;
    std::vector<watch> started_;
    std::string failing_;
};

class LiveTaskTest : public APITest {
  protected:
    // The store and the seam are in place before the task is made, so no tick can reach the real
    // watcher or another store.
    void SetUp() override {
        APITest::SetUp();
        store = std::make_shared<search::Store>(home.Join("search"));
        setSearchStoreForTests(store);
        seam = std::make_shared<platform::Seam>();
        // The lambda holds its own shared pointer to the watchers, so they live as long as the
        // seam or a running watch needs them.
        seam->watch_tree = [w = watchers](const core::Context& ctx, std::string_view root,
                                          const platform::WatchFunc& fn) {
            return w->run(ctx, root, fn);
        };
        platform::SetSeamForTests(seam);
        // The live state is reached through a function and not owned by the fixture, so what an
        // earlier test left in it is cleared here.
        liveSt().on = false;
        liveSt().overflow = 0;
        a.WriteFile("a.txt", "a");
        b.WriteFile("b.txt", "b");
        task = std::make_unique<LiveTask>(*store, core::Context::Background());
    }
    // The task goes first, while the store, the seam and the server it may still use are in place;
    // the test hooks are taken away last.
    void TearDown() override {
        task.reset();
        APITest::TearDown();
        platform::SetSeamForTests(nullptr);
        setSearchStoreForTests(nullptr);
    }
    // Builds from scratch, with callbacks that do nothing. A failed build is reported with EXPECT,
    // since ASSERT can't be used in a function that returns a value, and the caller then gets a
    // null index.
    search::IndexPtr build(const std::vector<std::string>& roots) {
        auto built = search::BuildResumable(
            core::Context::Background(), nullptr, roots, [](int64_t, const std::string&) {},
            [](const std::string&, const core::Json&) {});
        EXPECT_TRUE(built);
        return built ? *built : nullptr;
    }
    // Writes an index of roots to the store's file without loading it.
    void indexOnDisk(const std::vector<std::string>& roots) {
        // A second store on the same folder does the writing, so the fixture's store still has
        // nothing in memory and Peek stays null until the task loads the file.
        search::Store other(home.Join("search"));
        ASSERT_TRUE(other.Put(build(roots)));
    }
    void setAutoIndex(bool on) {
        // Loads the saved settings and changes one field, so the others keep their values.
        settings::Settings s = settings::Load();
        s.AutoIndex = on;
        ASSERT_TRUE(settings::Save(s));
    }
    void tick(int n = 1) {
        // Ticks run on the test's own thread, so their effects on the index and the live state can
        // be checked as soon as this returns.
        for (int i = 0; i < n; ++i) task->Tick();
    }
    // The callback of the watch started k-th.
    void report(size_t k, const std::vector<std::string>& paths, bool overflow = false) {
        // k counts from zero, so watch k is there once k + 1 have started. A failure here returns
        // from this helper only, and the test goes on.
        ASSERT_TRUE(watchers->WaitStarted(k + 1));
        watchers->Started()[k].fn(paths, overflow);
    }

    testutil::TempDir a, b;
    std::shared_ptr<search::Store> store;
    // Each test gets a new fixture object and so an empty list of watches; index 0 is the first
    // watch of that test.
    std::shared_ptr<FakeWatchers> watchers = std::make_shared<FakeWatchers>();
    std::shared_ptr<platform::Seam> seam;
    std::unique_ptr<LiveTask> task;
};

TEST_F(LiveTaskTest, TheFirstTickLoadsTheIndexAndWatchesEachRootOnce) {
    indexOnDisk({b.Path(), a.Path()});
    EXPECT_EQ(get("/api/library/live"), core::Json({{"on", false}}));
    tick();
    ASSERT_TRUE(store->Peek());
    ASSERT_TRUE(watchers->WaitStarted(2));
    // Compared without order, because the watches start on threads of their own and may be
    // recorded in either order.
    EXPECT_THAT(watchers->Roots(), UnorderedElementsAre(b.Path(), a.Path()));
    EXPECT_EQ(get("/api/library/live"), core::Json({{"on", true}}));
    // Later ticks over an unchanged index must not start a second watch for a root.
    tick(3);
    EXPECT_EQ(watchers->Started().size(), 2u);
}

// Tick 1 finds no file. Ticks 2 to 15 don't look again, although the file now exists, and tick 16
// loads it.
TEST_F(LiveTaskTest, WithNoIndexALoadIsTriedEveryFifteenTicks) {
    tick();
    EXPECT_FALSE(store->Peek());
    indexOnDisk({a.Path()});
    tick(14);
    EXPECT_FALSE(store->Peek()) << "loaded before its turn";
    EXPECT_FALSE(liveSt().on);
    tick();
    EXPECT_TRUE(store->Peek());
    EXPECT_TRUE(liveSt().on);
    EXPECT_TRUE(watchers->WaitStarted(1));
}

TEST_F(LiveTaskTest, TurningAutoIndexOffStopsTheWatchersAndOnAgainStartsThem) {
    ASSERT_TRUE(store->Put(build({a.Path()})));
    tick();
    ASSERT_TRUE(watchers->WaitStarted(1));
    // The setting is saved while the task runs and takes effect at its next tick, without a new
    // task.
    setAutoIndex(false);
    tick();
    EXPECT_FALSE(liveSt().on);
    // Checked right after the tick with no wait, so the context has to be ended within the tick
    // itself.
    EXPECT_TRUE(watchers->Started()[0].ctx.Done());
    EXPECT_EQ(get("/api/library/live"), core::Json({{"on", false}}));
    setAutoIndex(true);
    tick();
    EXPECT_TRUE(liveSt().on);
    // The restarted watch is a new entry with a context of its own; the ended one stays at index
    // 0.
    ASSERT_TRUE(watchers->WaitStarted(2));
    EXPECT_FALSE(watchers->Started()[1].ctx.Done());
}

TEST_F(LiveTaskTest, ARebuildOverTheSameRootsKeepsTheWatchersAndOtherRootsReplaceThem) {
    ASSERT_TRUE(store->Put(build({a.Path()})));
    tick();
    ASSERT_TRUE(watchers->WaitStarted(1));
    // A new index object over the same roots: the watchers depend on the set of roots, not on
    // which build they came from.
    ASSERT_TRUE(store->Put(build({a.Path()})));
    tick();
    EXPECT_EQ(watchers->Started().size(), 1u);
    ASSERT_TRUE(store->Put(build({a.Path(), b.Path()})));
    tick();
    // Three in all: the first watch of a, then new ones for a and b. A change of roots ends the
    // old set and starts a whole new one, even for a root found in both.
    ASSERT_TRUE(watchers->WaitStarted(3));
    auto started = watchers->Started();
    EXPECT_TRUE(started[0].ctx.Done());
    EXPECT_THAT((std::vector<std::string>{started[1].root, started[2].root}),
                UnorderedElementsAre(a.Path(), b.Path()));
    EXPECT_FALSE(started[1].ctx.Done());
    EXPECT_FALSE(started[2].ctx.Done());
}

TEST_F(LiveTaskTest, ReportedPathsReachTheIndexAndIgnoredOnesNever) {
    // Puts the program's data folder inside the watched root, so its own files are reported like
    // any others and have to be filtered out.
    testutil::ScopedEnv data("VELMARIND_HOME", a.Join("Velmarind"));
    ASSERT_TRUE(store->Put(build({a.Path()})));
    tick();
    std::vector<std::string> reported;
    for (const char* name : {"new.txt", "x.TMP", "~$a.docx", "dl.Crdownload", "part.partial",
                             "trace.etl", "Velmarind\\state.json", "Logs.LOG\\inside.txt"}) {
        reported.push_back(a.WriteFile(name, "12345"));
    }
    reported.push_back(a.Join("Logs.LOG"));
    reported.push_back(a.Join("Velmarind"));
    reported.push_back(a.Join("new.txt"));  // twice: one change
    report(0, reported);
    tick();
    search::IndexPtr x = store->Peek();
    EXPECT_TRUE(x->Has(a.Join("new.txt")));
    // These exist on disk and were reported together with new.txt, so only the filter can have
    // kept them out of the index.
    for (const char* never : {"x.TMP", "~$a.docx", "dl.Crdownload", "part.partial", "trace.etl",
                              "Velmarind\\state.json", "Velmarind", "Logs.LOG"}) {
        EXPECT_FALSE(x->Has(a.Join(never))) << never;
    }
    const core::Json view = get("/api/library/live");
    ASSERT_TRUE(view.contains("last")) << view.dump();
    auto last = core::ParseRFC3339(view["last"].get<std::string>());
    ASSERT_TRUE(last);
    // The reply holds whole seconds while the store's time may be finer, so the store's side is
    // cut to seconds before the two are compared.
    EXPECT_EQ(*last, core::FromUnixSeconds(core::UnixSeconds(store->LastLiveChange())));
    EXPECT_EQ(view["last"], core::RFC3339(*last)) << "whole seconds, local offset";
}

TEST_F(LiveTaskTest, LiveIgnoredNamesInAnyCase) {
    struct row {
        const char* path;
        bool ignored;
    };
    // A fixed data folder lets the rows below be plain literals, whatever folder the fixture uses.
    testutil::ScopedEnv data("VELMARIND_HOME", "C:\\Data\\Velmarind");
    // The near misses mark the limits of the rule: Velmarind2 only shares a prefix with the data
    // folder, a.tmp.txt ends in .txt, a~$b.txt doesn't begin with ~$, and log has no dot before
    // it.
    for (const row& r : std::vector<row>{
             {"C:\\Data\\Velmarind", true},
             {"c:\\data\\VELMARIND\\search\\index.gob.gz", true},
             {"C:\\Data\\Velmarind2\\a.txt", false},
             {"C:\\w\\A.TmP", true},
             {"C:\\w\\a.tmp.txt", false},
             {"C:\\w\\f.crdownload", true},
             {"C:\\w\\f.PARTIAL", true},
             {"C:\\w\\f.etl", true},
             {"C:\\w\\Folder.Log", true},
             {"C:\\w\\~$Budget.xlsx", true},
             {"C:\\w\\a~$b.txt", false},
             {"C:\\w\\log", false},
         }) {
        EXPECT_EQ(liveIgnored(r.path), r.ignored) << r.path;
    }
}

TEST_F(LiveTaskTest, ChangesGatheredWhileABuildRunsAreDropped) {
    ASSERT_TRUE(store->Put(build({a.Path()})));
    tick();
    // Written after the index was built, so only a live change could bring this file into it.
    report(0, {a.WriteFile("during.txt", "d")});
    ASSERT_TRUE(store->Building(true));
    // This tick falls within the build and throws away what was gathered, even though it was
    // reported before the build began. The tick after the build then finds nothing to apply.
    tick();
    store->Building(false);
    tick();
    EXPECT_FALSE(store->Peek()->Has(a.Join("during.txt")));
    EXPECT_EQ(store->LastLiveChange(), core::Time{});
}

TEST_F(LiveTaskTest, LostChangesSetMissedAndALaterLossMovesIt) {
    ASSERT_TRUE(store->Put(build({a.Path()})));
    tick();
    // Stands for an earlier loss, so the test shows that a new one replaces the value and not just
    // that a first one sets it.
    liveSt().overflow = 1'000'000'000;
    const int64_t before = core::UnixSeconds(core::SystemClock().Now());
    // No tick follows: the callback itself records the loss, and the next reply already shows it.
    report(0, {}, true);
    const int64_t after = core::UnixSeconds(core::SystemClock().Now());
    const core::Json view = get("/api/library/live");
    ASSERT_TRUE(view.contains("missed")) << view.dump();
    auto missed = core::ParseRFC3339(view["missed"].get<std::string>());
    ASSERT_TRUE(missed);
    EXPECT_GE(core::UnixSeconds(*missed), before);
    EXPECT_LE(core::UnixSeconds(*missed), after);
    EXPECT_EQ(view["on"], true);
    // A loss is not an applied change, so it leaves the time of the last change unset.
    EXPECT_FALSE(view.contains("last"));
}

TEST_F(LiveTaskTest, AWatchThatFailsIsLoggedAndTheOtherRootsGoOn) {
    testutil::TempDir logDir;
    const std::string logPath = logDir.Join("velmarind.log");
    std::FILE* log = std::fopen(logPath.c_str(), "w");
    ASSERT_TRUE(log);
    core::SetLogFile(log);
    watchers->Fail(b.Path());
    ASSERT_TRUE(store->Put(build({a.Path(), b.Path()})));
    tick();
    ASSERT_TRUE(watchers->WaitStarted(2));
    std::string text;
    // The failure is logged from the watch's thread at a moment the test can't know, so the file
    // is flushed and read again until the message shows or about ten seconds pass.
    for (int i = 0; i < 2000 && text.find("failed") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::fflush(log);
        text = testutil::ReadAll(logPath);
    }
    // The log is detached before the file is closed, so a late message can't be written to a
    // closed file.
    core::SetLogFile(nullptr);
    std::fclose(log);
    EXPECT_THAT(
        text, ::testing::HasSubstr("live index: watching " + b.Path() + " failed: no such folder"));
    EXPECT_TRUE(liveSt().on);
    report(0, {a.WriteFile("still.txt", "s")});
    tick();
    EXPECT_TRUE(store->Peek()->Has(a.Join("still.txt")));
}

// Live changes wait in the change log while the task runs; its end writes
// the whole index with them.
TEST_F(LiveTaskTest, StoppingWritesAppliedChangesIntoTheIndexFile) {
    ASSERT_TRUE(store->Put(build({a.Path()})));
    const std::string file = home.Join("search\\index.gob.gz");
    // The file's bytes before any live change. They must stay the same through both ticks and
    // differ after the stop.
    const std::string built = testutil::ReadAll(file);
    tick();
    report(0, {a.WriteFile("first.txt", "1")});
    tick();
    report(0, {a.WriteFile("second.txt", "2")});
    tick();
    EXPECT_EQ(testutil::ReadAll(file), built);
    task->Stop();
    EXPECT_FALSE(liveSt().on);
    EXPECT_TRUE(watchers->Started()[0].ctx.Done());
    EXPECT_NE(testutil::ReadAll(file), built);
    // The full index now holds the changes, so the change log that carried them has to be gone.
    EXPECT_FALSE(std::filesystem::exists(core::PathFromUtf8(home.Join("search\\index.changes"))));
    // A new store has nothing in memory, so finding the file here proves that it was read back
    // from disk.
    EXPECT_TRUE(search::Store(home.Join("search")).Get()->Has(a.Join("second.txt")));
}

TEST_F(LiveTaskTest, TheTaskEndsWithTheQuitSignal) {
    // Runs on its own thread because it returns only when the task ends. The context given never
    // ends, so the server's shutdown is the one thing that can stop it; were the signal missed,
    // join would hang.
    std::thread run([this] { RunLiveIndex(*srv, core::Context::Background()); });
    srv->Shutdown();
    run.join();
    EXPECT_FALSE(liveSt().on);
}

}  // namespace
}  // namespace server
