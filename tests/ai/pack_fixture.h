// A pack server for the AI pack's tests: the list's https addresses go to a
// local server through the platform seam, the list is signed with a key
// made for the test, and each file can be served well or in one of the ways
// a server goes wrong.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ai/pack.h"
#include "core/base64.h"
#include "core/files.h"
#include "core/winpath.h"
#include "platform/crypto.h"
#include "platform/seam.h"
#include "signing.h"
#include "testutil.h"
#include "update/update.h"
#include "webserver.h"

namespace ai {

inline constexpr std::string_view kPackHost = "https://pack.example.test";

inline std::string sha256Hex(std::string_view data) {
    return platform::HexLower(platform::Sha256(data));
}

inline bool exists(const std::string& p) {
    std::error_code ec;
    return std::filesystem::exists(core::PathFromUtf8(p), ec);
}

// One entry of a test archive: a regular file, or a Unix symbolic link.
struct ZipPart {
    std::string Name;
    std::string Data;
    bool Link = false;
};

// Writes a ZIP archive of parts to path.
inline void makeZip(const std::string& path, const std::vector<ZipPart>& parts) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    for (const auto& p : parts) {
        zip_fileinfo info{};
        constexpr unsigned long kUnixLink = 0120777UL << 16;
        uint16_t madeBy = 20;
        if (p.Link) {
            info.external_fa = kUnixLink;
            madeBy = (3 << 8) | 20;
        }
        ASSERT_EQ(
            zipOpenNewFileInZip4_64(zf, p.Name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                    Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0, 0),
            ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zf, p.Data.data(), static_cast<unsigned>(p.Data.size())),
                  ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// How the server hands out a file.
enum class Serve {
    Good,           // 200, or 206 from a Range offset
    IgnoreRange,    // always 200 with the whole file
    PartialAlways,  // 206 with the whole file, whatever was asked
    CutHalf,        // as Good, but the connection drops halfway
};

class PackServer : public ::testing::Test {
  protected:
    void SetUp() override {
        auto seam = std::make_shared<platform::Seam>();
        seam->http_address = [base =
                                  web.Base()](std::string_view url) -> std::optional<std::string> {
            if (!url.starts_with(kPackHost)) return std::nullopt;
            return base + std::string(url.substr(kPackHost.size()));
        };
        platform::SetSeamForTests(seam);
        update::SetFeedForTests(std::nullopt, key.PublicBase64());
    }
    void TearDown() override {
        platform::SetSeamForTests(nullptr);
        update::SetFeedForTests(std::nullopt, std::nullopt);
    }

    // An entry for data served at "/files/<name>".
    File entry(const std::string& name, const std::string& data, bool unzip = false) {
        return File{name, std::string(kPackHost) + "/files/" + name, sha256Hex(data),
                    static_cast<int64_t>(data.size()), unzip};
    }
    Manifest signedList(std::vector<File> files, std::string server = "bin\\llama-server.exe",
                        std::string model = "model.gguf") {
        Manifest m;
        m.Version = "1.2";
        m.Server = std::move(server);
        m.Model = std::move(model);
        m.Files = std::move(files);
        m.Sig = core::Base64(key.Sign(m.SignedPayload()));
        return m;
    }
    void serveList(const Manifest& m) {
        std::string body = core::EncodeJson(ToJson(m));
        web.Srv().Get("/ai/pack.json", [body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/json");
        });
    }
    void serveFile(const std::string& name, std::string data, Serve how = Serve::Good) {
        web.Srv().Get("/files/" + name, [data, how, this](const httplib::Request& req,
                                                          httplib::Response& res) {
            std::string range = req.get_header_value("Range");
            {
                std::lock_guard lock(mu);
                ranges.push_back(range);
            }
            size_t from = 0;
            if (range.starts_with("bytes=")) from = std::stoull(range.substr(6));
            if (how == Serve::IgnoreRange) from = 0;
            res.status = from > 0 || how == Serve::PartialAlways ? 206 : 200;
            std::string body = data.substr(std::min(from, data.size()));
            size_t cut = how == Serve::CutHalf ? body.size() / 2 : body.size();
            // Chunked, so the server applies no Range handling of its own.
            res.set_chunked_content_provider(
                "application/octet-stream",
                [body, cut, how, sent = false](size_t, httplib::DataSink& sink) mutable {
                    if (sent) {
                        if (how == Serve::CutHalf) return false;
                        sink.done();
                        return true;
                    }
                    sink.write(body.data(), cut);
                    sent = true;
                    return true;
                });
        });
    }
    std::vector<std::string> rangesAsked() {
        std::lock_guard lock(mu);
        return ranges;
    }

    testutil::TempHome home;
    testutil::WebServer web;
    testutil::SigningKey key;
    testutil::ScopedEnv listAt{"VELMARIND_AI_MANIFEST", std::string(kPackHost) + "/ai/pack.json"};
    std::mutex mu;
    std::vector<std::string> ranges;
};

}  // namespace ai
