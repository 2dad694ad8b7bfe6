// The signed feed: the signed text, the signature and shape checks, version
// order, the check against a local server and the download's size and hash
// checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base64.h"
#include "core/files.h"
#include "platform/bigfile.h"
#include "platform/crypto.h"
#include "platform/seam.h"
#include "signing.h"
#include "testutil.h"
#include "update/update.h"
#include "webserver.h"

namespace update {
namespace {

using ::testing::HasSubstr;

// Names under .test are reserved and don't resolve, so a request that missed the seam would fail
// instead of reaching a real server.
constexpr std::string_view kFeedHost = "https://updates.example.test";

// A manifest for version, signed with key.
Manifest signedManifest(const testutil::SigningKey& key, std::string version, std::string url,
                        std::string sha, int64_t size) {
    Manifest m;
    m.Version = std::move(version);
    m.URL = std::move(url);
    m.SHA256 = std::move(sha);
    m.Size = size;
    m.Notes = "Faster scans.";
    // The signature has to come last, since the signed text is built from the fields set above. A
    // test that wants a broken signature changes a field afterwards; one that wants a bad field
    // with a good signature passes it in here.
    m.Sig = core::Base64(key.Sign(SignedPayload(m)));
    return m;
}

std::string sha256Hex(std::string_view data) {
    return platform::HexLower(platform::Sha256(data));
}

// Tests can change a field of this object after the signing, which gives a well-formed manifest
// with a signature that no longer fits.
core::Json manifestJson(const Manifest& m) {
    return {{"version", m.Version}, {"url", m.URL},     {"sha256", m.SHA256},
            {"size", m.Size},       {"notes", m.Notes}, {"sig", m.Sig}};
}

// The local server stands in for the update server: every https address of
// the feed goes to it.
class Feed : public ::testing::Test {
  protected:
    void SetUp() override {
        auto seam = std::make_shared<platform::Seam>();
        seam->http_address = [base =
                                  web.Base()](std::string_view url) -> std::optional<std::string> {
            // Without a replacement the address is used as it stands. The download tests rely on
            // this, as their URLs already point to the local server.
            if (!url.starts_with(kFeedHost)) return std::nullopt;
            return base + std::string(url.substr(kFeedHost.size()));
        };
        platform::SetSeamForTests(seam);
        // The program's own key is replaced by the one made for this test, so manifests signed
        // here pass.
        SetFeedForTests(std::string(kFeedHost) + "/update/latest.json", key.PublicBase64());
    }
    void TearDown() override {
        platform::SetSeamForTests(nullptr);
        // The feed settings are global like the seam, so both are put back for the tests that
        // follow.
        SetFeedForTests(std::nullopt, std::nullopt);
    }
    void serveManifest(const std::string& body, int status = 200) {
        // The handler runs later, on a thread of the server, so it keeps its own copies of the
        // body and the status.
        web.Srv().Get("/update/latest.json",
                      [body, status](const httplib::Request&, httplib::Response& res) {
                          res.status = status;
                          res.set_content(body, "application/json");
                      });
    }
    void servePayload(const std::string& path, std::string data) {
        web.Srv().Get(path, [data](const httplib::Request&, httplib::Response& res) {
            res.set_content(data, "application/octet-stream");
        });
    }
    bool exists(const std::string& p) { return std::filesystem::exists(core::PathFromUtf8(p)); }

    testutil::WebServer web;
    testutil::SigningKey key;
    testutil::TempDir dir;
};

TEST(Payload, FieldsInOrderChecksumLowerCased) {
    Manifest m;
    m.Version = "2.2.0";
    m.URL = "https://u/s.exe";
    m.SHA256 = "ABCDEF";
    m.Size = 1234;
    m.Notes = "not signed";
    // The signer and the program must build the same bytes: a fixed first line, then four fields,
    // one to a line, with no line break at the end. The checksum is put in lower case first, so
    // its spelling in the feed doesn't matter.
    EXPECT_EQ(SignedPayload(m), "velmarind-update-v1\n2.2.0\nhttps://u/s.exe\nabcdef\n1234");
}

TEST(Verify, SignatureCoversAllButTheNotes) {
    testutil::SigningKey key;
    std::string sha(64, 'a');
    Manifest good = signedManifest(key, "2.2.0", "https://h/setup.exe", sha, 100);
    EXPECT_TRUE(Verify(good, key.PublicBase64()));

    // Text shown as notes is therefore not covered by the signature and can be changed without the
    // key.
    Manifest notes = good;
    notes.Notes = "<b>changed</b>";
    EXPECT_TRUE(Verify(notes, key.PublicBase64())) << "notes are outside the signature";
    Manifest upper = good;
    upper.SHA256 = std::string(64, 'A');
    EXPECT_TRUE(Verify(upper, key.PublicBase64())) << "the checksum is signed in lower case";

    struct Case {
        const char* what;
        std::function<void(Manifest&)> change;
    };
    // The new version, address, checksum and size are well-formed in themselves, so the signature
    // alone can refuse them. The cut signature is still proper base64, but its 40 characters
    // decode to just 30 bytes. A signature that can't be decoded gets the same message as a wrong
    // one.
    const Case changed[] = {
        {"version", [](Manifest& m) { m.Version = "2.2.1"; }},
        {"url", [](Manifest& m) { m.URL = "https://h/other.exe"; }},
        {"checksum", [](Manifest& m) { m.SHA256 = std::string(63, 'a') + "b"; }},
        {"size", [](Manifest& m) { m.Size = 101; }},
        {"signature not base64", [](Manifest& m) { m.Sig = "!!!!"; }},
        {"signature cut", [](Manifest& m) { m.Sig = m.Sig.substr(0, 40); }},
    };
    for (const auto& c : changed) {
        // Each case starts from the good manifest, so one change doesn't carry over into the next
        // case.
        Manifest m = good;
        c.change(m);
        auto st = Verify(m, key.PublicBase64());
        ASSERT_FALSE(st) << c.what;
        EXPECT_EQ(st.error().Message(), "update manifest signature is invalid") << c.what;
    }
    // Another key's signature.
    testutil::SigningKey other;
    EXPECT_EQ(Verify(good, other.PublicBase64()).error().Message(),
              "update manifest signature is invalid");
}

TEST(Verify, ShapeChecksComeAfterTheSignature) {
    testutil::SigningKey key;
    std::string sha(64, 'a');
    struct Case {
        Manifest m;
        std::string key;
        std::string want;
    };
    // The manifests are signed with the bad field already in them, so the signature fits and the
    // shape check is what fails. "https:/h" lacks a slash, and the checksum has 63 digits in place
    // of 64. In the cases with a bad key the manifest can't be judged at all, so the message about
    // the key wins.
    const Case cases[] = {
        {signedManifest(key, "2.2.0", "http://h/setup.exe", sha, 1), key.PublicBase64(),
         "update download must use https"},
        {signedManifest(key, "2.2.0", "https:/h", sha, 1), key.PublicBase64(),
         "update download must use https"},
        {signedManifest(key, "2.2.0", "https://h/setup.exe", std::string(63, 'a'), 1),
         key.PublicBase64(), "update manifest has no valid checksum"},
        // A key of 31 bytes fails before anything else, also on an http URL.
        {signedManifest(key, "2.2.0", "http://h/setup.exe", sha, 1),
         core::Base64(key.Public().substr(0, 31)), "update key is not configured correctly"},
        {signedManifest(key, "2.2.0", "https://h/setup.exe", sha, 1), "not base64!",
         "update key is not configured correctly"},
        {signedManifest(key, "2.2.0", "https://h/setup.exe", sha, 1), "",
         "update key is not configured correctly"},
    };
    for (const auto& c : cases) {
        auto st = Verify(c.m, c.key);
        ASSERT_FALSE(st) << c.want;
        EXPECT_EQ(st.error().Message(), c.want);
    }
    // The scheme is compared without regard to letter case.
    EXPECT_TRUE(
        Verify(signedManifest(key, "2.2.0", "HTTPS://h/setup.exe", sha, 1), key.PublicBase64()));
}

TEST(Newer, DottedNumbers) {
    struct Case {
        const char* a;
        const char* b;
        bool want;
    };
    // The parts are compared as numbers, so 2.10 is newer than 2.9.5 because 10 is more than 9,
    // which a text comparison would get wrong. A part that is left out counts as 0, so 2.1 and
    // 2.1.0 are equal and neither is newer. A version that can't be read, such as 2.1.x, is not
    // newer. A small v in front is skipped, but a capital one is not: V2.2 doesn't beat 2.1.
    const Case cases[] = {
        {"v2.10", "2.9.5", true},  {"2.1", "2.1.0", false}, {"2.1.0", "2.1.0", false},
        {"2.1.x", "2.1.0", false}, {"2.1.0", "2.1", false}, {"2.1.1", "v2.1", true},
        {"3", "2.99.99", true},    {"2.9", "2.10", false},  {"V2.2", "2.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Newer(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(Settings, EmptyAddressOrKeyIsNotConfigured) {
    SetFeedForTests("", "key");
    EXPECT_FALSE(Configured());
    SetFeedForTests("https://x/update/latest.json", "");
    EXPECT_FALSE(Configured());
    // The word "key" is no usable key, and still this counts as configured: the question is
    // whether both settings are there. Verify judges the key itself.
    SetFeedForTests("https://x/update/latest.json", "key");
    EXPECT_TRUE(Configured());
    SetFeedForTests(std::nullopt, std::nullopt);
    EXPECT_THAT(UserAgent(), ::testing::StartsWith("Velmarind/2.1.0 (Windows; +"));
}

TEST(SetupName, OnlyPlainCharactersOfTheVersion) {
    EXPECT_EQ(SetupFileName("2.2.0"), "Velmarind-Setup-2.2.0.exe");
    // Letters, digits, dots and hyphens stay; the spaces, slashes and colon go. The version comes
    // from the feed and ends up in a path, and with no separator left the two dots can't lead out
    // of the download folder.
    EXPECT_EQ(SetupFileName("2.2 beta/../x\\y:1-rc"), "Velmarind-Setup-2.2beta..xy1-rc.exe");
}

TEST_F(Feed, CheckReturnsTheVerifiedManifest) {
    // Check fetches the manifest but not the program, so the address and checksum need no more
    // than the right shape.
    Manifest m = signedManifest(key, "2.2.0", "https://h/setup.exe", std::string(64, 'c'), 9);
    serveManifest(core::EncodeJson(manifestJson(m)));
    auto got = Check(core::Context::Background());
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Version, "2.2.0");
    EXPECT_EQ(got->Notes, "Faster scans.");
    auto headers = web.LastHeaders("/update/latest.json");
    EXPECT_EQ(headers.find("Accept")->second, "application/json");
    EXPECT_EQ(headers.find("User-Agent")->second, UserAgent());
}

TEST_F(Feed, CheckFailures) {
    Manifest m = signedManifest(key, "2.2.0", "https://h/setup.exe", std::string(64, 'c'), 9);
    core::Json forged = manifestJson(m);
    // Changed after the signing, so the old signature belongs to another text.
    forged["version"] = "9.9.9";
    struct Case {
        std::string body;
        int status;
        std::string want;  // a prefix of the error
    };
    const Case cases[] = {
        {"{}", 404, "update server replied 404"},
        {"{not json", 200, "bad update manifest: "},
        {R"({"version":1})", 200, "bad update manifest: "},
        {core::EncodeJson(forged), 200, "update manifest signature is invalid"},
        // Cut at 64 KiB, a longer manifest no longer decodes.
        {R"({"notes":")" + std::string(70000, 'x') + R"("})", 200, "bad update manifest: "},
    };
    const Case* current = nullptr;
    // One handler serves all the cases through current. cpp-httplib uses the first route that
    // matches, so a handler added for each case would keep giving the first case's reply.
    web.Srv().Get("/update/latest.json",
                  [&current](const httplib::Request&, httplib::Response& res) {
                      res.status = current->status;
                      res.set_content(current->body, "application/json");
                  });
    for (const auto& c : cases) {
        // Set before the request goes out. Check waits for the reply, so current doesn't change
        // while the handler reads it.
        current = &c;
        auto got = Check(core::Context::Background());
        ASSERT_FALSE(got) << c.want;
        EXPECT_THAT(got.error().Message(), ::testing::StartsWith(c.want));
    }
    SetFeedForTests(std::string(kFeedHost) + "/update/latest.json", "");
    EXPECT_EQ(Check(core::Context::Background()).error().Message(),
              "updates are not configured in this build");
    // A server that does not answer at all.
    SetFeedForTests("http://127.0.0.1:9/update/latest.json", key.PublicBase64());
    // Just the start is compared, as the rest describes the failed connection and can differ
    // between systems.
    EXPECT_THAT(Check(core::Context::Background()).error().Message(),
                ::testing::StartsWith("couldn't check for updates: "));
}

TEST_F(Feed, DownloadHashesWhatArrives) {
    // The odd 7 bytes make 614407 in all, so the data doesn't divide evenly into blocks and the
    // last one read is a short one.
    std::string payload(600 * 1024 + 7, 'p');
    servePayload("/setup.exe", payload);
    // A plain http address works here because Download doesn't repeat the checks of Verify. A
    // caller has to pass a manifest that has been verified, such as the one Check returns.
    Manifest m = signedManifest(key, "2.2.0", web.Base() + "/setup.exe", sha256Hex(payload),
                                static_cast<int64_t>(payload.size()));
    std::vector<int64_t> seen;
    // The folder "updates" doesn't exist yet; the download makes it.
    auto got = Download(core::Context::Background(), m, dir.Join("updates"),
                        [&](int64_t n) { seen.push_back(n); });
    ASSERT_TRUE(got) << got.error().Message();
    const std::string path = got->Path;
    EXPECT_EQ(path, dir.Join("updates\\Velmarind-Setup-2.2.0.exe"));
    EXPECT_EQ(testutil::ReadAll(path), payload);
    EXPECT_FALSE(exists(path + ".part"));
    ASSERT_FALSE(seen.empty());
    // The callback gets the total so far and not the size of the last block, so the numbers only
    // go up and end at the full size.
    EXPECT_EQ(seen.back(), static_cast<int64_t>(payload.size()));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Lets the file go. While it is held, the stale content written further down would be refused.
    ASSERT_TRUE(got->Held.Close());

    // Downloaded already with the matching hash: not asked for again.
    int hits = web.Hits("/setup.exe");
    // The result is a temporary, so its hold on the file ends with this statement and the next
    // write can succeed.
    ASSERT_TRUE(Download(core::Context::Background(), m, dir.Join("updates"), nullptr));
    EXPECT_EQ(web.Hits("/setup.exe"), hits);
    // A stale file of the same name is replaced.
    ASSERT_TRUE(core::WriteFile(path, "stale"));
    // A file of the right name is not enough: its hash is compared again, doesn't match, and the
    // program is fetched once more.
    ASSERT_TRUE(Download(core::Context::Background(), m, dir.Join("updates"), nullptr));
    EXPECT_EQ(web.Hits("/setup.exe"), hits + 1);
    EXPECT_EQ(testutil::ReadAll(path), payload);
}

// The program that is started is the program that was checked: from its
// check until the caller lets it go, the file can be read (and run) but not
// written, replaced, renamed or deleted. So is a matching file found there.
TEST_F(Feed, TheCheckedFileIsHeldUntilLetGo) {
    std::string payload(300 * 1024, 's');
    servePayload("/setup.exe", payload);
    Manifest m = signedManifest(key, "2.2.0", web.Base() + "/setup.exe", sha256Hex(payload),
                                static_cast<int64_t>(payload.size()));
    // The second round depends on the first: it finds the file that the first one left in the
    // folder and must hold it in the same way.
    for (const char* how : {"downloaded", "found in place"}) {
        SCOPED_TRACE(how);
        auto got = Download(core::Context::Background(), m, dir.Join("updates"), nullptr);
        ASSERT_TRUE(got) << got.error().Message();
        const std::string path = got->Path;
        const std::string other = dir.WriteFile("other.exe", "another program");
        EXPECT_EQ(testutil::ReadAll(path), payload);
        EXPECT_FALSE(core::WriteFile(path, "changed"));
        std::error_code ec;
        // ec is set anew by each call, so the failure of this rename can't be mistaken for a
        // failure of the next one.
        std::filesystem::rename(core::PathFromUtf8(other), core::PathFromUtf8(path), ec);
        EXPECT_TRUE(ec) << "replaced by another file";
        std::filesystem::rename(core::PathFromUtf8(path), core::PathFromUtf8(path + ".x"), ec);
        EXPECT_TRUE(ec) << "renamed";
        EXPECT_FALSE(platform::RemoveFile(path));
        EXPECT_EQ(testutil::ReadAll(path), payload);

        ASSERT_TRUE(got->Held.Close());
        // The same bytes are written back on purpose. With other content the hash would not match
        // in the second round, and the file would be downloaded instead of found.
        EXPECT_TRUE(core::WriteFile(path, payload)) << "let go, it is an ordinary file again";
    }
    // One request for two rounds proves that the second one used the file in place.
    EXPECT_EQ(web.Hits("/setup.exe"), 1);
}

TEST_F(Feed, DownloadRefusals) {
    std::string payload = "the setup program";
    servePayload("/setup.exe", payload);
    web.Srv().Get("/gone.exe",
                  [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    std::string url = web.Base() + "/setup.exe";
    auto size = static_cast<int64_t>(payload.size());
    struct Case {
        Manifest m;
        std::string want;
    };
    // Each case has a version of its own and so a file name of its own, which keeps them apart in
    // the one folder. The payload has 17 bytes: the first case announces 16 and is stopped by the
    // extra byte. The third announces 18, but a short file has no message of its own and is caught
    // by the hash.
    const Case cases[] = {
        // One byte more than announced.
        {signedManifest(key, "1", url, sha256Hex(payload), size - 1),
         "download is larger than announced"},
        {signedManifest(key, "2", url, std::string(64, '0'), size),
         "downloaded file failed verification \u2014 not installing it"},
        // Shorter than announced: the hash cannot match.
        {signedManifest(key, "3", url, sha256Hex(payload + "!"), size + 1),
         "downloaded file failed verification \u2014 not installing it"},
        {signedManifest(key, "4", web.Base() + "/gone.exe", sha256Hex(payload), size),
         "download failed (500)"},
    };
    for (const auto& c : cases) {
        auto got = Download(core::Context::Background(), c.m, dir.Path(), nullptr);
        ASSERT_FALSE(got) << c.want;
        EXPECT_EQ(got.error().Message(), c.want);
        std::string target = dir.Join(SetupFileName(c.m.Version));
        // After a refusal neither the finished name nor the partial file may remain, or a later
        // run could come upon a program that failed its check.
        EXPECT_FALSE(exists(target)) << c.want;
        EXPECT_FALSE(exists(target + ".part")) << c.want;
    }
    // A size of 0 announces nothing: no size test.
    auto got = Download(core::Context::Background(),
                        signedManifest(key, "5", url, sha256Hex(payload), 0), dir.Path(), nullptr);
    // The hash is still compared, so leaving out the size doesn't let other content through.
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(testutil::ReadAll(got->Path), payload);
}

}  // namespace
}  // namespace update
