// A stand-in for the AI pack's model server: it takes the real server's
// command line, listens on "--host"/"--port", asks every request for
// "Authorization: Bearer <--api-key>" and speaks the parts of its HTTP the
// program uses. It reads the script "<its own name without .exe>.script"
// beside it, one line each:
//
//   health503 N      the first N health probes answer 503 (loading)
//   healthhang       health probes never answer
//   exitafter MS     ends with exit code 3 MS milliseconds after the start
//   sse LINE         one line of the streamed chat reply, sent as a piece of
//                    its own ("data: {...}", "data: [DONE]", "event: x")
//   chatstatus N T   chats answer status N with the body T
//   chatwait MS      each chat waits MS before it answers
//   dieafterchat     ends with exit code 4 once a chat has been answered
//   classify T       the content of the next classification's answer (the
//                    last one stays for every later one)
//
// It appends to "<name>.log": "cmd <command line>" at the start, then per
// request "req <method> <path> conc=<requests in flight> auth=<ok|bad>" and
// "body <body>" for a chat or classification it answers.
#include <windows.h>

#include <httplib.h>
#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "utf8.h"

namespace {

struct script {
    int health503 = 0;
    bool healthHang = false;
    int exitAfter = -1;
    std::vector<std::string> sse;
    int chatStatus = 0;
    std::string chatBody;
    int chatWait = 0;
    bool dieAfterChat = false;
    std::vector<std::string> classify;
};

std::wstring stem() {
    wchar_t buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    std::wstring self(buf, n);
    size_t dot = self.find_last_of(L'.');
    return dot == std::wstring::npos ? self : self.substr(0, dot);
}

std::mutex logMu;
void logLine(const std::string& text) {
    std::lock_guard lock(logMu);
    std::ofstream out((stem() + L".log").c_str(), std::ios::binary | std::ios::app);
    out << text << "\n";
}

script readScript() {
    script s;
    std::ifstream in((stem() + L".script").c_str(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t sp = line.find(' ');
        std::string verb = line.substr(0, sp);
        std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (verb == "health503") s.health503 = std::atoi(rest.c_str());
        if (verb == "healthhang") s.healthHang = true;
        if (verb == "exitafter") s.exitAfter = std::atoi(rest.c_str());
        if (verb == "sse") s.sse.push_back(rest);
        if (verb == "chatwait") s.chatWait = std::atoi(rest.c_str());
        if (verb == "dieafterchat") s.dieAfterChat = true;
        if (verb == "classify") s.classify.push_back(rest);
        if (verb == "chatstatus") {
            size_t sp2 = rest.find(' ');
            s.chatStatus = std::atoi(rest.substr(0, sp2).c_str());
            s.chatBody = sp2 == std::string::npos ? "" : rest.substr(sp2 + 1);
        }
    }
    return s;
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string argAfter(const std::vector<std::string>& args, const std::string& name) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) return args[i + 1];
    }
    return "";
}

}  // namespace

int wmain() {
    int n = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) args.push_back(narrow(argv[i]));
    logLine("cmd " + narrow(GetCommandLineW()));
    const script s = readScript();
    if (s.exitAfter >= 0) {
        std::thread([ms = s.exitAfter] {
            Sleep(static_cast<DWORD>(ms));
            ExitProcess(3);
        }).detach();
    }
    const std::string key = "Bearer " + argAfter(args, "--api-key");
    std::atomic<int> inFlight{0}, probes{0};
    size_t classified = 0;
    std::mutex classifyMu;

    httplib::Server srv;
    srv.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        int conc = ++inFlight;
        bool ok = req.get_header_value("Authorization") == key;
        logLine("req " + req.method + " " + req.path + " conc=" + std::to_string(conc) +
                " auth=" + (ok ? "ok" : "bad"));
        if (ok) return httplib::Server::HandlerResponse::Unhandled;
        --inFlight;
        res.status = 401;
        return httplib::Server::HandlerResponse::Handled;
    });
    srv.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
        if (s.healthHang) Sleep(600000);
        res.status = ++probes <= s.health503 ? 503 : 200;
        res.set_content(res.status == 200 ? "{\"status\":\"ok\"}" : "{\"status\":\"loading\"}",
                        "application/json");
        --inFlight;
    });
    srv.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
        logLine("body " + req.body);
        if (req.body.find("\"grammar\"") != std::string::npos) {
            std::string content;
            {
                std::lock_guard lock(classifyMu);
                if (!s.classify.empty()) {
                    content = s.classify[std::min(classified, s.classify.size() - 1)];
                    ++classified;
                }
            }
            res.set_content("{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":" +
                                jsonString(content) + "}}]}",
                            "application/json");
            --inFlight;
            return;
        }
        if (s.chatWait > 0) Sleep(static_cast<DWORD>(s.chatWait));
        if (s.chatStatus != 0) {
            res.status = s.chatStatus;
            res.set_content(s.chatBody, "application/json");
            --inFlight;
            return;
        }
        res.set_chunked_content_provider(
            "text/event-stream",
            [&, i = size_t(0)](size_t, httplib::DataSink& sink) mutable {
                if (i < s.sse.size()) {
                    std::string piece = s.sse[i++] + "\n\n";
                    sink.write(piece.data(), piece.size());
                    Sleep(5);
                    return true;
                }
                sink.done();
                return true;
            },
            [&](bool) {
                --inFlight;
                if (s.dieAfterChat) {
                    std::thread([] {
                        Sleep(100);
                        ExitProcess(4);
                    }).detach();
                }
            });
    });
    srv.listen(argAfter(args, "--host"), std::atoi(argAfter(args, "--port").c_str()));
    return 0;
}
