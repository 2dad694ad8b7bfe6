// A server whose routes are called through its root handler, as the
// interface calls them, with a data folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/json.h"
#include "core/text.h"
#include "server/server.h"
#include "testutil.h"

namespace server {

// Drives a Server without a socket: SetUp creates it and takes its root handler, and call builds a
// Request by hand, passes it to that handler and returns the Response. post and get parse the
// reply as JSON, and runJob posts a request, then polls through waitJob until the job ends. As no
// listener is bound, SetUp sets Addr itself, to the same value that call sends as Host.
class APITest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = Server::New({});
        ASSERT_TRUE(made);
        srv = std::move(*made);
        srv->Addr = "127.0.0.1:4711";
        handler = srv->Handler();
    }
    void TearDown() override { srv->Stop(); }

    Response call(const std::string& method, const std::string& target,
                  const std::string& body = "",
                  std::vector<std::pair<std::string, std::string>> extra = {}) {
        Request r;
        r.method = method;
        auto q = target.find('?');
        r.path = target.substr(0, q);
        if (q != std::string::npos) {
            for (const auto& kv : core::Split(target.substr(q + 1), "&")) {
                // "/api/job?id=7" gives the path "/api/job" and the pair id, 7. A part without "="
                // becomes a name with an empty value, and percent signs are not decoded.
                auto eq = kv.find('=');
                r.query.emplace_back(kv.substr(0, eq),
                                     eq == std::string::npos ? "" : kv.substr(eq + 1));
            }
        }
        r.body = body;
        r.headers = {{"Host", "127.0.0.1:4711"}, {"X-Velmarind-Token", srv->Token}};
        if (method == "POST") r.headers.push_back({"Content-Type", "application/json"});
        // Extra headers are appended and replace none of those above, so a repeated name is sent
        // twice.
        for (auto& h : extra) r.headers.push_back({h.first, h.second});
        Response w;
        handler(w, r);
        return w;
    }
    core::Json json(const Response& w) { return *core::ParseJson(w.body); }
    core::Json post(const std::string& path, const core::Json& body) {
        return json(call("POST", path, core::EncodeJson(body)));
    }
    core::Json get(const std::string& target) { return json(call("GET", target)); }
    std::string errorOf(const Response& w) {
        EXPECT_EQ(w.status, 400) << w.body;
        return json(w).value("error", "");
    }
    // Polls the job until it has finished and returns the last reply.
    core::Json waitJob(const std::string& id) {
        // 3000 rounds with a pause of 10 ms give a job at least 30 seconds before the test fails.
        for (int i = 0; i < 3000; ++i) {
            core::Json j = get("/api/job?id=" + id);
            if (j["job"]["state"] != "running") return j;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "job " << id << " did not finish";
        return {};
    }
    core::Json runJob(const std::string& path, const core::Json& body) {
        core::Json started = post(path, body);
        EXPECT_TRUE(started.contains("jobId")) << started.dump();
        return waitJob(started.value("jobId", ""));
    }

    // Declared before srv, so it is set up before the server is made and destroyed after it.
    testutil::TempHome home;
    std::unique_ptr<Server> srv;
    RootHandler handler;
};

}  // namespace server
