// Velmarind's own updates through the routes: a build without a feed, the
// check that keeps the last good manifest, the refusal with nothing newer,
// and the update job that downloads the setup program and starts it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "api_fixture.h"
#include "core/base64.h"
#include "core/files.h"
#include "platform/crypto.h"
#include "platform/seam.h"
#include "server/background.h"
#include "server/selfupdate.h"
#include "signing.h"
#include "update/update.h"
#include "webserver.h"

namespace server {
namespace {

// Runs the update routes and the install job against a local web server that plays both the feed
// and the download host. configure() redirects the feed host to that server and installs the test
// key; offer() publishes a signed manifest with its payload. A test then posts a check, which
// keeps the manifest, and an install, which works from what the check kept. The server's handlers
// run on other threads, so manifest, payload and gate are shared under one mutex.
constexpr std::string_view kFeedHost = "https://updates.example.test";

// Call configure() and offer() before posting a check. Without configure() the build counts as one
// without a feed, and without a check there is nothing to install.
class SelfUpdate : public APITest {
  protected:
    // The handlers read manifest and payload when a request arrives, so a test can change them
    // between requests without registering again. The update state is reset here and in TearDown,
    // so a manifest kept by one test is not offered in the next.
    void SetUp() override {
        APITest::SetUp();
        resetUpdateStateForTests();
        web.Srv().Get("/update/latest.json",
                      [this](const httplib::Request&, httplib::Response& res) {
                          std::lock_guard lock(mu);
                          res.set_content(manifest, "application/json");
                      });
        web.Srv().Get("/setup.exe", [this](const httplib::Request&, httplib::Response& res) {
            std::shared_ptr<testutil::Latch> wait;
            {
                std::lock_guard lock(mu);
                // Only the pointer is copied under the lock. Waiting with the lock held would
                // block the manifest handler and any test that wants to change the payload.
                wait = gate;
            }
            if (wait) wait->wait();
            // Locked again after the wait, so the bytes sent are those set when the gate opens,
            // not when the request came in.
            std::lock_guard lock(mu);
            res.set_content(payload, "application/octet-stream");
        });
    }
    void TearDown() override {
        platform::SetSeamForTests(nullptr);
        // The feed override and the seam are not members of this fixture, so they would outlive it
        // if they were not cleared.
        update::SetFeedForTests(std::nullopt, std::nullopt);
        resetUpdateStateForTests();
        APITest::TearDown();
    }
    // The feed answers from the local server.
    void configure() {
        auto seam = std::make_shared<platform::Seam>();
        seam->http_address = [base =
                                  web.Base()](std::string_view url) -> std::optional<std::string> {
            if (!url.starts_with(kFeedHost)) return std::nullopt;
            return base + std::string(url.substr(kFeedHost.size()));
        };
        platform::SetSeamForTests(seam);
        // The public half of the key that offer() signs with; with another key each offered
        // manifest would fail its signature check.
        update::SetFeedForTests(std::string(kFeedHost) + "/update/latest.json", key.PublicBase64());
    }
    // Serves a manifest for version whose setup program is payload.
    void offer(const std::string& version, const std::string& setup, bool forged = false) {
        update::Manifest m;
        m.Version = version;
        m.URL = std::string(kFeedHost) + "/setup.exe";
        m.SHA256 = platform::HexLower(platform::Sha256(setup));
        m.Size = static_cast<int64_t>(setup.size());
        m.Notes = "<img src=x onerror=alert(1)> Faster scans.";
        // Signed last, once the other fields are filled in, because the signature is made over the
        // manifest itself.
        m.Sig = core::Base64(key.Sign(update::SignedPayload(m)));
        // Changed after signing, so the signature belongs to the version passed in while the feed
        // shows 9.9.9.
        if (forged) m.Version = "9.9.9";
        core::Json j = {{"version", m.Version}, {"url", m.URL},     {"sha256", m.SHA256},
                        {"size", m.Size},       {"notes", m.Notes}, {"sig", m.Sig}};
        // Manifest and payload change under one lock, so a handler never sees the checksum of one
        // offer being replaced beside the bytes of another.
        std::lock_guard lock(mu);
        manifest = core::EncodeJson(j);
        payload = setup;
    }

    // Declared before the server whose handlers read them.
    std::mutex mu;
    std::string manifest = "{}";
    std::string payload;
    // Set, the setup program is sent only once it opens.
    std::shared_ptr<testutil::Latch> gate;
    testutil::WebServer web;
    testutil::SigningKey key;
};

TEST_F(SelfUpdate, ABuildWithoutAFeedSaysSo) {
    // The year 1 time is how the view says that no check has been made.
    EXPECT_EQ(get("/api/update"), (core::Json{{"checked", "0001-01-01T00:00:00Z"},
                                              {"configured", false},
                                              {"current", VQ_VERSION},
                                              {"error", ""}}));
    EXPECT_EQ(errorOf(call("POST", "/api/update/check", "{}")),
              "updates are not configured in this build");
    EXPECT_EQ(errorOf(call("POST", "/api/update/install", "{}")),
              "updates are not configured in this build");
    // Even with the last argument true, which the daily check passes as false, no request goes out
    // when there is no feed.
    CheckUpdates(*srv, core::Context::Background(), true);
    EXPECT_EQ(web.Hits("/update/latest.json"), 0);
    EXPECT_EQ(get("/api/state")["update"]["configured"], false);
}

TEST_F(SelfUpdate, ACheckKeepsTheLastGoodManifest) {
    configure();
    offer("2.2.0", "setup");
    core::Json view = post("/api/update/check", core::Json::object());
    EXPECT_EQ(view["configured"], true);
    EXPECT_EQ(view["latest"], "2.2.0");
    EXPECT_EQ(view["available"], true);
    // The notes come back exactly as signed, markup included, so whoever displays them has to
    // treat them as plain text.
    EXPECT_EQ(view["notes"], "<img src=x onerror=alert(1)> Faster scans.");
    EXPECT_EQ(view["error"], "");
    EXPECT_NE(view["checked"], "0001-01-01T00:00:00Z");

    // A forged manifest is refused; the good one stays offered.
    offer("2.3.0", "setup", true);
    view = post("/api/update/check", core::Json::object());
    EXPECT_EQ(view["error"], "update manifest signature is invalid");
    EXPECT_EQ(view["latest"], "2.2.0");
    EXPECT_EQ(get("/api/update")["latest"], "2.2.0");

    // Checked just now: the daily check does not ask again.
    int hits = web.Hits("/update/latest.json");
    CheckUpdates(*srv, core::Context::Background(), false);
    EXPECT_EQ(web.Hits("/update/latest.json"), hits);
}

TEST_F(SelfUpdate, TheDailyCheckNeedsTheSetting) {
    configure();
    offer("2.2.0", "setup");
    ASSERT_TRUE(settings::Update([](settings::Settings& s) {
        s.Configured = true;
        s.AutoUpdate = false;
        return core::Ok();
    }));
    // With the setting off, this call must neither ask the feed nor count as a check, or the call
    // after switching it on would find the day's check done.
    CheckUpdates(*srv, core::Context::Background(), false);
    EXPECT_EQ(web.Hits("/update/latest.json"), 0);
    ASSERT_TRUE(settings::Update([](settings::Settings& s) {
        s.Configured = true;
        s.AutoUpdate = true;
        return core::Ok();
    }));
    CheckUpdates(*srv, core::Context::Background(), false);
    EXPECT_EQ(web.Hits("/update/latest.json"), 1) << "never checked: the first call checks";
    EXPECT_EQ(get("/api/update")["latest"], "2.2.0");
}

TEST_F(SelfUpdate, NothingNewerIsNoUpdate) {
    configure();
    EXPECT_EQ(errorOf(call("POST", "/api/update/install", "{}")), "no update available");
    // All three carry a valid signature, so it is the version comparison that refuses them. The
    // same version, a two-part one and one with a leading v must each compare as not newer.
    for (const char* version : {VQ_VERSION, "2.1", "v2.0.9"}) {
        offer(version, "setup");
        EXPECT_EQ(post("/api/update/check", core::Json::object())["available"], false) << version;
        EXPECT_EQ(errorOf(call("POST", "/api/update/install", "{}")), "no update available")
            << version;
    }
}

TEST_F(SelfUpdate, TheJobDownloadsAndStartsTheSetupProgram) {
    configure();
    // A program that ends at once plays the setup program of this
    // copy, which is not installed: it is started and this copy runs on.
    std::string setup = testutil::ReadAll("C:\\vq-fakes\\fake.exe");
    ASSERT_FALSE(setup.empty());
    offer("2.2.0", setup);
    post("/api/update/check", core::Json::object());
    core::Json done = runJob("/api/update/install", core::Json::object());
    EXPECT_EQ(done["job"]["kind"], "update");
    EXPECT_EQ(done["job"]["title"], "Updating Velmarind to 2.2.0");
    EXPECT_EQ(done["job"]["state"], "done") << done;
    // The file name is built from the offered version. The download goes through a .part file
    // beside it, which must be gone at the end.
    std::string path = home.Join("updates\\Velmarind-Setup-2.2.0.exe");
    EXPECT_EQ(done["result"], (core::Json{{"path", path}}));
    EXPECT_EQ(testutil::ReadAll(path), setup);
    EXPECT_FALSE(std::filesystem::exists(core::PathFromUtf8(path + ".part")));
    EXPECT_FALSE(srv->Quit.Done()) << "a copy that is not installed keeps running";
}

// A second request while an update runs gets that update's job: the setup
// program is downloaded and started once.
TEST_F(SelfUpdate, OneUpdateAtATime) {
    configure();
    std::string setup = testutil::ReadAll("C:\\vq-fakes\\fake.exe");
    ASSERT_FALSE(setup.empty());
    offer("2.2.0", setup);
    post("/api/update/check", core::Json::object());
    auto opens = std::make_shared<testutil::Latch>(1);
    {
        // The handler reads gate on a server thread, hence the lock.
        std::lock_guard lock(mu);
        gate = opens;
    }
    core::Json first = post("/api/update/install", core::Json::object());
    core::Json second = post("/api/update/install", core::Json::object());
    // Opened before the assertions, so that a failing one does not leave the download waiting.
    // Both requests were sent while the download could not finish.
    opens->count_down();
    ASSERT_TRUE(first.contains("jobId")) << first;
    EXPECT_EQ(second, first);
    core::Json done = waitJob(first["jobId"]);
    EXPECT_EQ(done["job"]["state"], "done") << done;
    EXPECT_EQ(web.Hits("/setup.exe"), 1);

    // Once it has ended, a request starts another.
    core::Json again = post("/api/update/install", core::Json::object());
    EXPECT_NE(again["jobId"], first["jobId"]);
    EXPECT_EQ(waitJob(again["jobId"])["job"]["state"], "done");
}

TEST_F(SelfUpdate, AFailedDownloadFailsTheJobAndLeavesNoPart) {
    configure();
    offer("2.2.0", "the setup program");
    post("/api/update/check", core::Json::object());
    // The server now sends other bytes than the signed checksum names.
    {
        std::lock_guard lock(mu);
        // Set directly, because offer() would sign the new checksum too. Both texts are 17 bytes
        // long, so the size still agrees and only the checksum can tell them apart.
        payload = "a changed program";
    }
    core::Json done = runJob("/api/update/install", core::Json::object());
    EXPECT_EQ(done["job"]["state"], "failed");
    EXPECT_EQ(done["job"]["error"], "downloaded file failed verification \u2014 not installing it");
    EXPECT_FALSE(std::filesystem::exists(
        core::PathFromUtf8(home.Join("updates\\Velmarind-Setup-2.2.0.exe.part"))));
}

}  // namespace
}  // namespace server
