// The model server's overhead in this program against the test kit's
// stand-in server (tests/fakes/modelserver.cpp), which streams a fixed
// answer of N pieces: the time from a chat's call to its first piece (the
// process start, the health probes, the request) and the pieces per second
// after it (a stream that arrives in one read gives "inf"), and the time to
// the last piece, through ai::Chat ("program", with the pack's 400 ms probe
// interval) or through a bare client of the same stand-in ("bare": the
// process started directly, "/health" asked every 10 ms, the body read
// raw). One chat per run; VELMARIND_HOME names the data folder.
//   aiserver_bench.exe <stand-in exe> <pieces> program|bare
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ai/ai.h"
#include "ai/pack.h"
#include "core/context.h"
#include "core/files.h"
#include "core/winpath.h"
#include "platform/command.h"
#include "platform/http.h"
#include "platform/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The stand-in installed as the pack, streaming pieces of answer.
ai::Installed installStandIn(const std::string& standIn, int pieces) {
    const std::string bin = core::JoinPath({ai::Dir(), "pack", "runtime", "bin"});
    const std::string models = core::JoinPath({ai::Dir(), "pack", "models"});
    std::filesystem::create_directories(core::PathFromUtf8(bin));
    std::filesystem::create_directories(core::PathFromUtf8(models));
    ai::Installed rec{"bench", core::JoinPath(bin, "llama-server.exe"),
                      core::JoinPath(models, "model.gguf"), 1, "2026-01-01T00:00:00Z"};
    std::error_code ec;
    std::filesystem::copy_file(core::PathFromUtf8(standIn), core::PathFromUtf8(rec.Server),
                               std::filesystem::copy_options::overwrite_existing, ec);
    std::string script;
    for (int i = 0; i < pieces; ++i) {
        script += "sse data: {\"choices\":[{\"delta\":{\"content\":\"word \"}}]}\n";
    }
    script += "sse data: [DONE]\n";
    (void)core::WriteFile(core::JoinPath(bin, "llama-server.script"), script);
    (void)core::WriteFile(rec.Model, "weights");
    (void)core::WriteFile(core::JoinPath(ai::Dir(), "installed.json"),
                          core::EncodeJsonIndent(ToJson(rec), 1));
    return rec;
}

struct figures {
    double firstMs = 0;
    double totalMs = 0;  // the call to the last piece
    double perSecond = 0;
    int pieces = 0;
};

figures throughProgram() {
    figures f;
    auto t0 = Clock::now();
    Clock::time_point first{}, last{};
    auto st =
        ai::Chat(core::Context::Background(), {{"user", "hi"}}, false, [&](std::string_view, bool) {
            last = Clock::now();
            if (f.pieces++ == 0) first = last;
        });
    if (!st) std::fprintf(stderr, "Chat: %s\n", st.error().Message().c_str());
    f.firstMs = ms(first - t0);
    f.totalMs = ms(last - t0);
    f.perSecond = f.pieces > 1 ? (f.pieces - 1) / (ms(last - first) / 1000.0) : 0;
    ai::StopServer();
    return f;
}

figures throughBareClient(const ai::Installed& rec) {
    figures f;
    auto t0 = Clock::now();
    int port = *platform::FreeLoopbackPort();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    auto proc = platform::StartProcess(
        platform::Command(rec.Server, {"-m", rec.Model, "--host", "127.0.0.1", "--port",
                                       std::to_string(port), "--api-key", "k"}));
    if (!proc) return f;
    platform::HttpRequest health{"GET",
                                 base + "/health",
                                 {{"Authorization", "Bearer k"}},
                                 "",
                                 std::chrono::milliseconds(2000)};
    while (true) {
        auto r = platform::HttpSend(core::Context::Background(), health);
        if (r && (*r)->Status() == 200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    platform::HttpRequest chat{
        "POST",
        base + "/v1/chat/completions",
        {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}},
        "{\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}],\"stream\":true}",
        std::chrono::milliseconds(0)};
    auto reply = platform::HttpSend(core::Context::Background(), chat);
    Clock::time_point first{}, last{};
    std::string buf(64 * 1024, '\0');
    while (reply) {
        auto n = (*reply)->Read(buf.data(), buf.size());
        if (!n || *n == 0) break;
        last = Clock::now();
        if (first == Clock::time_point{}) first = last;
        for (size_t at = 0; (at = buf.find("\"word ", at)) != std::string::npos && at < *n; ++at) {
            ++f.pieces;
        }
    }
    platform::EndProcess(*proc);
    f.firstMs = ms(first - t0);
    f.totalMs = ms(last - t0);
    f.perSecond = f.pieces > 1 ? (f.pieces - 1) / (ms(last - first) / 1000.0) : 0;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: aiserver_bench <stand-in exe> <pieces> program|bare\n");
        return 2;
    }
    const ai::Installed rec = installStandIn(argv[1], std::atoi(argv[2]));
    const bool bare = std::strcmp(argv[3], "bare") == 0;
    figures f = bare ? throughBareClient(rec) : throughProgram();
    std::printf("%s first_ms=%.1f total_ms=%.1f pieces=%d pieces_s=%.0f\n",
                bare ? "bare" : "program", f.firstMs, f.totalMs, f.pieces, f.perSecond);
    std::fflush(stdout);
    return 0;
}
