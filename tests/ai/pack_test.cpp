// The AI pack: the signed list and its checks, where the list and its key
// come from, the resumable download against a server that misbehaves, the
// runtime archive unpacked, and the install, its single flight and removal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "ai/ai.h"
#include "pack_fixture.h"

namespace ai {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kRuntimeServer = "server executable";
// Long enough to arrive as a body of its own size, 5000 bytes, while staying cheap to hash and
// serve.
const std::string kModel(5000, 'm');

// This text is what the signature covers: a heading, the version, the server and the model, then
// five lines per file with name, address, checksum, size and "zip" or "file". A change of order,
// case or line ending here would make lists signed earlier fail their check.
TEST(Payload, LinesInOrderChecksumLowerCased) {
    Manifest m;
    m.Version = "1.0";
    m.Server = "bin/s.exe";
    m.Model = "m.gguf";
    m.Files = {{"r.zip", "https://h/r.zip", "ABCD", 10, true},
               {"m.gguf", "https://h/m.gguf", "ef", 20, false}};
    // Left out of the payload, so it can change without a new signature; the Fetch test below
    // relies on that.
    m.Published = "not signed";
    EXPECT_EQ(m.SignedPayload(),
              "velmarind-aipack-v1\n1.0\nbin/s.exe\nm.gguf\n"
              "r.zip\nhttps://h/r.zip\nabcd\n10\nzip\n"
              "m.gguf\nhttps://h/m.gguf\nef\n20\nfile\n");
    EXPECT_EQ(m.Total(), 30);
}

// Takes the signing key and signedList from the fixture; the cases check lists in memory and
// download nothing.
class Verify : public PackServer {};

TEST_F(Verify, ChecksInOrderWithTheirMessages) {
    // Well formed as a checksum, 64 hex digits, which is all that counts here because no file is
    // fetched to compare with it.
    const std::string sha(64, 'a');
    // Each call gives a fresh entry, so a case can spoil one field without touching the others.
    auto runtime = [&] { return File{"runtime.zip", "https://h/r.zip", sha, 10, true}; };
    auto model = [&] { return File{"model.gguf", "https://h/m.gguf", sha, 20, false}; };
    struct Case {
        const char* what;
        std::function<Manifest()> list;
        std::string key;
        std::string want;  // empty: sound
    };
    const std::string good = key.PublicBase64();
    // Valid base64 of 31 bytes, so the length alone is wrong.
    const std::string shortKey = core::Base64(std::string(31, 'k'));
    // Two kinds of fault are told apart by when they are made. A field changed after signedList
    // breaks the signature, while one changed before it is signed along with the rest, so the
    // check gets past the signature to the rule under test.
    const Case cases[] = {
        {"sound",
         [&] {
             return signedList({runtime(), model()});
         },
         good, ""},
        {"a 31-byte key, before the signature",
         [&] {
             Manifest m = signedList({runtime(), model()});
             // The signature is spoilt as well, so the key's message shows that the key is looked
             // at before the signature.
             m.Sig = "!!!";
             return m;
         },
         shortKey, "this build has no key to check the AI pack with"},
        {"another version under the signature",
         [&] {
             Manifest m = signedList({runtime(), model()});
             // Changed after signing: the payload now says 9.9 while the signature still covers
             // 1.2.
             m.Version = "9.9";
             return m;
         },
         good, "the AI pack list is not signed by Velmarind"},
        {"signature not base64",
         [&] {
             Manifest m = signedList({runtime(), model()});
             // A signature that cannot be decoded gets the same message as one that does not fit.
             m.Sig = "not base64!";
             return m;
         },
         good, "the AI pack list is not signed by Velmarind"},
        {"an absolute server",
         [&] {
             return signedList({runtime(), model()}, "C:\\x.exe");
         },
         good, "the AI pack list is incomplete"},
        {"a server that climbs out",
         [&] {
             return signedList({runtime(), model()}, "..\\..\\x.exe");
         },
         good, "the AI pack list is incomplete"},
        {"a rooted server",
         [&] {
             return signedList({runtime(), model()}, "\\x.exe");
         },
         good, "the AI pack list is incomplete"},
        {"no files", [&] { return signedList({}); }, good, "the AI pack list is incomplete"},
        {"a model name with a slash",
         [&] {
             return signedList({runtime(), model()}, "bin\\s.exe", "a/b");
         },
         good, "the AI pack list is incomplete"},
        {"an http file",
         [&] {
             File f = model();
             f.URL = "http://h/m.gguf";
             return signedList({runtime(), f});
         },
         good, "AI pack files must download over https"},
        {"a bad name",
         [&] {
             File f = runtime();
             f.Name = "..";
             return signedList({f, model()});
         },
         good, "the AI pack entry \"..\" is not valid"},
        {"a device name",
         [&] {
             File f = runtime();
             // Windows reserves device names with an extension too, so "CON.zip" is as unusable as
             // "CON".
             f.Name = "CON.zip";
             return signedList({f, model()});
         },
         good, "the AI pack entry \"CON.zip\" is not valid"},
        {"size 0",
         [&] {
             File f = runtime();
             f.Size = 0;
             return signedList({f, model()});
         },
         good, "the AI pack entry \"runtime.zip\" is not valid"},
        {"size over 8 GiB",
         [&] {
             File f = model();
             // 8 GiB is 8589934592 bytes, and this is one more. The LL matters: the shift would
             // not fit in a 32-bit int.
             f.Size = (8LL << 30) + 1;
             return signedList({runtime(), f});
         },
         good, "the AI pack entry \"model.gguf\" is not valid"},
        {"a 63-digit checksum",
         [&] {
             File f = model();
             // Drops one of the 64 digits. The 63 left are still hex, so the length is what gets
             // refused.
             f.SHA256.pop_back();
             return signedList({runtime(), f});
         },
         good, "the AI pack entry \"model.gguf\" is not valid"},
        {"no runtime",
         [&] {
             File f = runtime();
             // Both entries are now plain files. With no archive among them nothing could supply
             // the server, though the list still names one.
             f.Unzip = false;
             return signedList({f, model()});
         },
         good, "the AI pack list needs the runtime and the model"},
        {"no model entry", [&] { return signedList({runtime()}); }, good,
         "the AI pack list needs the runtime and the model"},
    };
    for (const auto& c : cases) {
        auto st = c.list().Verify(c.key);
        // The text after << is built only when the check fails, so error() is not asked of a sound
        // result.
        if (c.want.empty()) {
            EXPECT_TRUE(st) << c.what << ": " << st.error().Message();
        } else {
            // ASSERT rather than EXPECT: the next line reads the error, which is there only after
            // a failure.
            ASSERT_FALSE(st) << c.what;
            EXPECT_EQ(st.error().Message(), c.want) << c.what;
        }
    }
}

// Names and the server's path come from the list and end up as paths on disk, so these two
// functions decide what may be written or run. safeName accepts a single plain file name of at
// most 199 bytes; serverIn accepts a relative path that stays below the runtime folder.
TEST(Names, SafeNamesAndTheServerInsideTheRuntime) {
    EXPECT_TRUE(safeName("model.gguf"));
    EXPECT_TRUE(safeName(std::string(199, 'a')));
    // Besides the dots, separators and characters Windows forbids, device names are refused in any
    // case, alone or before an extension: "nul", "NUL.txt", "Lpt9".
    for (std::string bad : {"", ".", "..", "a/b", "a\\b", "c:x", "a*", "a?", "a\"", "a<", "a>",
                            "a|", "nul", "NUL.txt", "com1.gguf", "Lpt9"}) {
        EXPECT_FALSE(safeName(bad)) << bad;
    }
    EXPECT_FALSE(safeName(std::string(200, 'a')));
    const std::string runtime = "C:\\data\\ai\\staging\\runtime";
    // The list may write the path with forward slashes; the result has backslashes throughout.
    EXPECT_EQ(serverIn(runtime, "bin/llama-server.exe"), runtime + "\\bin\\llama-server.exe");
    EXPECT_EQ(serverIn(runtime, "llama-server.exe"), runtime + "\\llama-server.exe");
    // "C:x.exe" looks relative but is taken from the current folder of drive C. "bin/../../x.exe"
    // starts inside and still ends one level above the runtime.
    for (std::string bad : {"C:\\x.exe", "C:x.exe", "..\\..\\x.exe", "bin/../../x.exe", "\\x.exe",
                            "/x.exe", "\\\\host\\share\\x.exe", ""}) {
        EXPECT_EQ(serverIn(runtime, bad), std::nullopt) << bad;
    }
}

TEST(Key, TheTestKeyOnlyWithAHomeAndWithoutAKeyOfTheBuild) {
    // Stays set for the whole test, so the answers below differ only through VELMARIND_HOME and
    // the key of the build.
    testutil::ScopedEnv test("VELMARIND_AI_TEST_KEY", "test-key");
    {
        testutil::ScopedEnv home("VELMARIND_HOME", std::nullopt);
        update::SetFeedForTests(std::nullopt, "");
        EXPECT_EQ(publicKey(), "") << "without VELMARIND_HOME the test key is ignored";
    }
    {
        testutil::ScopedEnv home("VELMARIND_HOME", "C:\\somewhere");
        update::SetFeedForTests(std::nullopt, "");
        EXPECT_EQ(publicKey(), "test-key");
        update::SetFeedForTests(std::nullopt, "build-key");
        EXPECT_EQ(publicKey(), "build-key") << "a build with a key of its own never swaps it";
    }
    // No fixture resets the feed and key here, so the test does it itself; otherwise later tests
    // in the same process would see "build-key".
    update::SetFeedForTests(std::nullopt, std::nullopt);
}

// Each source is set while the weaker ones are still in place, which proves the order: the
// environment wins over the build's address, and that one over the address made from the update
// feed.
TEST(ListAddress, EnvironmentThenBuildThenTheUpdateFeed) {
    // Unset first, so that a value from the machine running the tests cannot decide the result.
    testutil::ScopedEnv none("VELMARIND_AI_MANIFEST", std::nullopt);
    update::SetFeedForTests("https://u.example/update/latest.json", std::nullopt);
    // The address is made from the feed's own by putting "ai/pack.json" in place of
    // "update/latest.json".
    EXPECT_EQ(manifestURL(), "https://u.example/ai/pack.json");
    SetManifestURLForTests("https://own.example/list.json");
    EXPECT_EQ(manifestURL(), "https://own.example/list.json");
    {
        testutil::ScopedEnv env("VELMARIND_AI_MANIFEST", "https://env.example/p.json");
        EXPECT_EQ(manifestURL(), "https://env.example/p.json");
    }
    // Without this the build's address would still win and the feed below would not be looked at.
    SetManifestURLForTests(std::nullopt);
    update::SetFeedForTests("https://u.example/feed.json", std::nullopt);
    EXPECT_EQ(manifestURL(), "") << "a feed of another shape names no list";
    update::SetFeedForTests(std::nullopt, std::nullopt);
}

class Fetch : public PackServer {};

TEST_F(Fetch, ServerAnswersBecomeTheirMessages) {
    // The route reads status and body by reference at each request, so one route gives every
    // answer of this test. FetchManifest returns before either is changed.
    int status = 404;
    std::string body;
    web.Srv().Get("/ai/pack.json", [&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, "application/json");
    });
    EXPECT_EQ(FetchManifest(core::Context::Background()).error().Message(),
              "the AI pack is not available yet");
    status = 503;
    EXPECT_EQ(FetchManifest(core::Context::Background()).error().Message(),
              "the website replied 503");
    status = 200;
    Manifest m = signedList({entry("runtime.zip", "r", true), entry("model.gguf", "m")});
    // 70 * 1024 is 71680 bytes. The signature stays good, so the refusal can only come from the
    // length.
    m.Published = std::string(70 * 1024, 'x');  // not signed, but makes the list too long
    body = core::EncodeJson(ToJson(m));
    EXPECT_THAT(FetchManifest(core::Context::Background()).error().Message(),
                StartsWith("bad AI pack list: "));
    // The list is encoded again but not signed again, and it still verifies because Published is
    // not part of the payload.
    m.Published = "today";
    body = core::EncodeJson(ToJson(m));
    auto got = FetchManifest(core::Context::Background());
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Version, "1.2");
    EXPECT_THAT(web.LastHeaders("/ai/pack.json").find("User-Agent")->second,
                StartsWith("Velmarind/"));
    // This address does not start with the pack host, so the seam leaves it alone and the
    // connection goes to local port 1, where no server of the test listens.
    testutil::ScopedEnv closed("VELMARIND_AI_MANIFEST", "http://127.0.0.1:1/ai/pack.json");
    EXPECT_THAT(FetchManifest(core::Context::Background()).error().Message(),
                StartsWith("couldn't reach Velmarind's website: "));
}

class Download : public PackServer {
  protected:
    std::string path() { return home.Join("got.bin"); }
    // The download keeps its unfinished bytes under this name beside the target. The tests plant a
    // part here to begin from a chosen state.
    std::string part() { return path() + ".part"; }
    core::Status fetch(const File& f) {
        return download(core::Context::Background(), f, path(), nullptr);
    }
    // 6000 bytes in two unlike halves, so a resume that joins at the wrong place changes the
    // content or the length.
    const std::string data = std::string(3000, 'a') + std::string(3000, 'b');
};

TEST_F(Download, ResumesFromAShorterPartWithARange) {
    serveFile("f.bin", data);
    (void)core::WriteFile(part(), data.substr(0, 1000));
    // Progress counts the bytes already in the part: 1000 from disk and 5000 from the server end
    // at 6000.
    int64_t last = 0;
    ASSERT_TRUE(download(core::Context::Background(), entry("f.bin", data), path(),
                         [&](int64_t got) { last = got; }));
    EXPECT_EQ(testutil::ReadAll(path()), data);
    EXPECT_FALSE(exists(part()));
    // One request, for the missing bytes alone. A second entry would mean that the download had
    // started over.
    EXPECT_EQ(rangesAsked(), std::vector<std::string>{"bytes=1000-"});
    EXPECT_EQ(last, 6000) << "the last report is the whole file";
}

TEST_F(Download, AServerIgnoringRangeStartsOverFromZero) {
    serveFile("f.bin", data, Serve::IgnoreRange);
    (void)core::WriteFile(part(), std::string(1000, 'z'));  // not the file's start
    // The server answers 200 with all 6000 bytes despite the range. Appending them to the part
    // would give 7000 bytes beginning with z, so the part has to be emptied first.
    ASSERT_TRUE(fetch(entry("f.bin", data)));
    EXPECT_EQ(testutil::ReadAll(path()), data);
}

TEST_F(Download, APartAsLongAsTheFileIsFetchedAgainFromZero) {
    serveFile("f.bin", data);
    (void)core::WriteFile(part(), std::string(data.size(), 'z'));
    ASSERT_TRUE(fetch(entry("f.bin", data)));
    EXPECT_EQ(testutil::ReadAll(path()), data);
    // One request without a Range header, recorded as an empty string. A range from 6000 would
    // have nothing left to ask for.
    EXPECT_EQ(rangesAsked(), std::vector<std::string>{""});
}

// A part is worth keeping only if its bytes can be the start of the right file. After a cut
// connection they can; after a wrong status, too many bytes or a wrong checksum a resume would
// build on bad data, so the part goes.
TEST_F(Download, FailuresKeepOrDropThePartAsTheyShould) {
    struct Case {
        const char* what;
        Serve how;
        std::string served;  // what the server has under the entry's name
        std::string want;
        bool partKept;
    };
    const std::string bigger = data + "extra";
    std::string other = data;
    // The length stays 6000, so the size check passes and only the checksum can catch the change.
    other[10] = 'x';
    const Case cases[] = {
        {"206 to a request from 0", Serve::PartialAlways, data,
         "downloading f.bin: the server replied 206", false},
        {"oversize", Serve::Good, bigger, "f.bin is bigger than expected", false},
        {"bad digest", Serve::Good, other, "f.bin did not match its checksum; it was discarded",
         false},
        {"a cut connection", Serve::CutHalf, data, "(it will continue next time)", true},
    };
    for (const auto& c : cases) {
        // A server of its own per case: a route cannot be replaced.
        testutil::WebServer own;
        platform::Seam seam;
        seam.http_address = [base =
                                 own.Base()](std::string_view url) -> std::optional<std::string> {
            // Cuts off the host without looking at it, which is fine as long as the addresses come
            // from entry(), as they do here.
            return base + std::string(url.substr(kPackHost.size()));
        };
        testutil::SeamScope scope(seam);
        own.Srv().Get("/files/f.bin", [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.how == Serve::PartialAlways ? 206 : 200;
            size_t cut = c.how == Serve::CutHalf ? c.served.size() / 2 : c.served.size();
            // A chunked reply states no length up front, so the download learns that a file is too
            // big, or cut short, from the bytes themselves.
            res.set_chunked_content_provider(
                "application/octet-stream",
                [&, cut, sent = false](size_t, httplib::DataSink& sink) mutable {
                    if (sent) {
                        // Returning false drops the connection in the middle of the body, whereas
                        // done() ends it properly. That is the whole difference between a cut
                        // reply and a short one.
                        if (c.how == Serve::CutHalf) return false;
                        sink.done();
                        return true;
                    }
                    sink.write(c.served.data(), cut);
                    sent = true;
                    return true;
                });
        });
        // Makes every case ask from 0. With a part left over, the request would carry a range, and
        // a 206 would be a fair answer to it.
        std::filesystem::remove(core::PathFromUtf8(part()));
        // The entry always describes the right data, 6000 bytes and their checksum, whatever the
        // server sends.
        auto st = fetch(entry("f.bin", data));
        ASSERT_FALSE(st) << c.what;
        EXPECT_THAT(st.error().Message(), HasSubstr(c.want)) << c.what;
        if (c.how == Serve::CutHalf) {
            EXPECT_THAT(st.error().Message(), StartsWith("downloading f.bin: ")) << c.what;
        }
        EXPECT_EQ(exists(part()), c.partKept) << c.what;
        EXPECT_FALSE(exists(path())) << c.what;
    }
}

class Unzip : public PackServer {
  protected:
    testutil::TempDir dir;
    std::string archive() { return dir.Join("runtime.zip"); }
    // Not created by the tests, so unzipTo has to make it.
    std::string target() { return dir.Join("out"); }
};

TEST_F(Unzip, UnpacksFilesAndFoldersAndSkipsLinks) {
    // "bin/" is a folder entry, but "lib" has none, so its folder must be made from the file's own
    // path. The link must not end the unpacking: the other files are still expected.
    makeZip(archive(), {{"bin/", ""},
                        {"bin/llama-server.exe", "exe"},
                        {"lib/ggml.dll", "dll"},
                        {"bin/link", "/etc/passwd", true}});
    ASSERT_TRUE(unzipTo(archive(), target()));
    EXPECT_EQ(testutil::ReadAll(target() + "\\bin\\llama-server.exe"), "exe");
    EXPECT_EQ(testutil::ReadAll(target() + "\\lib\\ggml.dll"), "dll");
    EXPECT_FALSE(exists(target() + "\\bin\\link")) << "a link entry is skipped";
}

TEST_F(Unzip, NamesLeavingTheFolderAreRefusedAsStored) {
    // The second name looks harmless at its start: it enters bin, then climbs twice and ends
    // beside the target folder.
    for (std::string bad : {"../evil.exe", "bin/../../evil.exe", "C:/evil.exe"}) {
        std::filesystem::remove(core::PathFromUtf8(archive()));
        makeZip(archive(), {{"ok.txt", "fine"}, {bad, "evil"}});
        auto st = unzipTo(archive(), target());
        ASSERT_FALSE(st) << bad << " " << testutil::ReadAll(target() + "\\ok.txt");
        // The name appears as the archive stores it, with forward slashes and dots, not as a path
        // already resolved.
        EXPECT_EQ(st.error().Message(), "bad path in the archive: " + bad);
        EXPECT_FALSE(exists(dir.Join("evil.exe"))) << bad;
    }
}

class Install : public PackServer {
  protected:
    // A pack of a runtime archive holding the server and one model file.
    Manifest servePack(const std::vector<ZipPart>& runtime) {
        // The archive is written to disk and read back because its entry in the list needs the
        // size and checksum of the finished bytes. Call this once per test, since a route cannot
        // be replaced.
        const std::string zipPath = tmp.Join("runtime.zip");
        makeZip(zipPath, runtime);
        const std::string zipData = testutil::ReadAll(zipPath);
        serveFile("runtime.zip", zipData);
        serveFile("model.gguf", kModel);
        Manifest m = signedList({entry("runtime.zip", zipData, true), entry("model.gguf", kModel)},
                                "bin/llama-server.exe");
        serveList(m);
        return m;
    }
    testutil::TempDir tmp;
};

TEST_F(Install, InstallsThePackAndWritesItsRecord) {
    Manifest m = servePack({{"bin/llama-server.exe", kRuntimeServer}});
    // Set before the install, so that its absence afterwards shows the install itself cleared it.
    MarkWanted();
    EXPECT_TRUE(Wanted());
    // Both files must report the same total, that of the whole pack, so a progress bar does not
    // jump back when the second file begins.
    std::vector<int64_t> totals;
    std::set<std::string> names;
    auto rec = ai::Install(core::Context::Background(),
                           [&](int64_t, int64_t total, const std::string& name) {
                               totals.push_back(total);
                               names.insert(name);
                           });
    ASSERT_TRUE(rec) << rec.error().Message();
    const std::string dir = Dir();
    EXPECT_EQ(rec->Version, "1.2");
    EXPECT_EQ(rec->Server, dir + "\\pack\\runtime\\bin\\llama-server.exe");
    EXPECT_EQ(rec->Model, dir + "\\pack\\models\\model.gguf");
    // The size is the sum of the downloads, with the runtime counted as its archive and not
    // unpacked.
    EXPECT_EQ(rec->Size, m.Total());
    EXPECT_EQ(testutil::ReadAll(rec->Server), kRuntimeServer);
    EXPECT_EQ(testutil::ReadAll(rec->Model), kModel);
    EXPECT_FALSE(exists(dir + "\\download"));
    EXPECT_FALSE(exists(dir + "\\staging"));
    EXPECT_FALSE(Wanted());
    EXPECT_FALSE(exists(dir + "\\wanted"));
    EXPECT_THAT(testutil::ReadAll(dir + "\\installed.json"), StartsWith("{\n \"version\": \"1.2\""))
        << "one space per level";
    auto status = Status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->Server, rec->Server);
    for (int64_t t : totals) EXPECT_EQ(t, m.Total());
    EXPECT_EQ(names, (std::set<std::string>{"runtime.zip", "model.gguf"}));

    // A pack whose model was deleted behind the program's back is not there.
    std::filesystem::remove(core::PathFromUtf8(rec->Model));
    EXPECT_FALSE(Status());
}

TEST_F(Install, ABadArchiveEntryEndsTheInstallAndKeepsTheWish) {
    // The bad entry comes after a good one, so the install has to give up a runtime that is
    // already partly unpacked.
    servePack({{"bin/llama-server.exe", kRuntimeServer}, {"../evil.exe", "evil"}});
    MarkWanted();
    auto rec = ai::Install(core::Context::Background(), nullptr);
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().Message(), "unpacking runtime.zip: bad path in the archive: ../evil.exe");
    EXPECT_FALSE(exists(Dir() + "\\evil.exe"));
    EXPECT_FALSE(Status());
    EXPECT_TRUE(Wanted()) << "a failed install is resumed at the next start";
}

TEST_F(Install, ARuntimeWithoutTheServerIsRefused) {
    // Signature, sizes and checksums are all in order. That the server named by the list really
    // exists can be seen only once the archive is unpacked.
    servePack({{"bin/other.exe", kRuntimeServer}});
    auto rec = ai::Install(core::Context::Background(), nullptr);
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().Message(), "the runtime has no bin/llama-server.exe");
}

TEST_F(Install, OneAtATimeAndNoRemovalMeanwhile) {
    // The list is held back until the test lets it go, so the first install
    // is known to be running.
    Manifest m = servePack({{"bin/llama-server.exe", kRuntimeServer}});
    std::promise<void> release;
    // Shared, because the handler runs on a thread of the web server and may be entered more than
    // once, while a plain future can be read a single time.
    std::shared_future<void> released = release.get_future().share();
    testutil::Latch asked(1);
    std::string body = core::EncodeJson(ToJson(m));
    web.Srv().Get("/ai/slow.json", [&, body](const httplib::Request&, httplib::Response& res) {
        asked.count_down();
        released.wait();
        res.set_content(body, "application/json");
    });
    testutil::ScopedEnv slow("VELMARIND_AI_MANIFEST", std::string(kPackHost) + "/ai/slow.json");
    // The async policy is needed: a deferred call would not run before first.get(), and
    // asked.wait() below would block for good.
    auto first = std::async(std::launch::async,
                            [] { return ai::Install(core::Context::Background(), nullptr); });
    asked.wait();
    // This must be turned away before it asks for the list. Its request would wait for a release
    // that comes only further down.
    auto second = ai::Install(core::Context::Background(), nullptr);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().Is(ErrInstalling()));
    EXPECT_EQ(second.error().Message(), "the AI pack is already being installed");
    auto removed = Remove();
    ASSERT_FALSE(removed) << "a removal during an install would be undone by it";
    EXPECT_THAT(removed.error().Message(), HasSubstr("being installed"));
    // Has to come before first.get(), which cannot return while the handler holds the list back.
    release.set_value();
    auto rec = first.get();
    ASSERT_TRUE(rec) << rec.error().Message();
    // The same call that was refused above now succeeds, so the finished install has given up its
    // hold.
    ASSERT_TRUE(Remove());
    EXPECT_FALSE(exists(Dir()));
    EXPECT_FALSE(Status());
    EXPECT_FALSE(Wanted());
}

TEST_F(Install, TheInstalledRuntimeAnswersAndRemovalStopsItFirst) {
    // The test runtime: the kit's stand-in model server and its script.
    servePack({{"bin/llama-server.exe", testutil::ReadAll("C:\\vq-fakes\\modelserver.exe")},
               {"bin/llama-server.script",
                "sse data: {\"choices\":[{\"delta\":{\"content\":\"hello\"}}]}\n"
                "sse data: [DONE]\n"}});
    ASSERT_TRUE(ai::Install(core::Context::Background(), nullptr));
    std::string answer;
    // Nothing started the server before this: the chat finds the installed pack and starts it.
    auto st = Chat(core::Context::Background(), {{"user", "hi"}}, false,
                   [&](std::string_view t, bool) { answer += t; });
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(answer, "hello");
    // The running server holds its executable open: only a stop lets the
    // folder go.
    ASSERT_TRUE(Remove());
    EXPECT_FALSE(exists(Dir()));
}

TEST(FakeSwitch, AFixedPackAndTenProgressSteps) {
    testutil::TempHome home;
    testutil::ScopedEnv fake("VELMARIND_FAKE_AI", "1");
    // The home is new and empty, so this record comes from the switch and not from disk.
    auto st = Status();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->Version, "test");
    EXPECT_EQ(st->Server, "fake");
    EXPECT_EQ(st->Model, "fake");
    EXPECT_EQ(st->Size, 1073741824);
    std::vector<int64_t> done;
    auto rec = ai::Install(core::Context::Background(),
                           [&](int64_t d, int64_t total, const std::string& name) {
                               done.push_back(d);
                               // 640 MiB in ten steps of 64 MiB. This total is a fixed number of
                               // its own and does not match the 1 GiB in the record.
                               EXPECT_EQ(total, 640LL << 20);
                               EXPECT_EQ(name, "lfm3-1.7b.gguf");
                           });
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->Version, "test");
    ASSERT_EQ(done.size(), 10u);
    EXPECT_EQ(done.front(), 64LL << 20);
    EXPECT_EQ(done.back(), 640LL << 20);
    // Replaces the value "1" set above until the end of the test.
    testutil::ScopedEnv other("VELMARIND_FAKE_AI", "true");
    EXPECT_FALSE(fakeAI()) << "only exactly 1 turns the switch on";
}

}  // namespace
}  // namespace ai
