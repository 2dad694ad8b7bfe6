// The thumbnail route of similar photos, called through the server's root
// handler with GET as the interface calls it.
#include <gtest/gtest.h>

#include "core/json.h"
#include "modules/similar.h"
#include "pictures/image.h"
#include "server/server.h"
#include "testutil.h"

namespace server {
namespace {

// Each test starts its own Server and calls the root handler as a plain function, so a request is
// a struct filled by hand.
class SimilarThumbRoute : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = Server::New({});
        ASSERT_TRUE(made);
        srv = std::move(*made);
        // get() sends this same address as its Host header, so the two have to change together.
        srv->Addr = "127.0.0.1:4711";
        handler = srv->Handler();
    }
    void TearDown() override { srv->Stop(); }

    Response get(const std::string& id) {
        Request r;
        r.method = "GET";
        r.path = "/api/similar/thumb";
        r.query = {{"id", id}};
        r.headers = {{"Host", "127.0.0.1:4711"}, {"X-Velmarind-Token", srv->Token}};
        Response w;
        handler(w, r);
        return w;
    }
    // Also expects status 400, so a use of it checks the status and the text at once.
    std::string errorOf(const Response& w) {
        EXPECT_EQ(w.status, 400) << w.body;
        return core::ParseJson(w.body)->value("error", "");
    }

    std::unique_ptr<Server> srv;
    RootHandler handler;
};

TEST_F(SimilarThumbRoute, ServesOnlyPhotosOfTheLatestReport) {
    // No report has been stored at this point, so there is no id that could match.
    EXPECT_EQ(errorOf(get("abc")), "photo not in the latest scan");

    testutil::TempDir dir;
    pictures::SimPicture pic{40, 30, 4, std::vector<uint8_t>(40 * 30 * 4, 200)};
    std::string photo = dir.WriteFile("a.jpg", *pictures::simEncodeJpeg(pic, 90));
    modules::Report r;
    r.Module = "similar";
    // The id "gone" is in the report but its file is never written. It passes the id check and
    // fails later, when the picture is read.
    for (auto [id, path] : {std::pair{"ok", photo}, {"gone", dir.Join("gone.jpg")}}) {
        modules::Item i;
        i.ID = id;
        i.Module = "similar";
        i.Path = path;
        r.Items.push_back(i);
    }
    srv->storeReport("similar", r);

    Response ok = get("ok");
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.Get("Cache-Control"), "no-store");
    auto src = core::ParseJson(ok.body)->value("src", "");
    // The prefix checks the media type and that the payload starts as a base64 JPEG does.
    EXPECT_TRUE(src.starts_with("data:image/jpeg;base64,/9j/")) << src.substr(0, 40);
    EXPECT_EQ(errorOf(get("")), "photo not in the latest scan");
    EXPECT_EQ(errorOf(get("other")), "photo not in the latest scan");
    // Here the refusal has another cause than the id, so just the presence of an error text is
    // checked.
    EXPECT_FALSE(errorOf(get("gone")).empty());
}

}  // namespace
}  // namespace server
