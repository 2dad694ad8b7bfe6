// The Library's figures (scripts/bench-library.sh runs it):
//   library_bench listing N RUNS TSV   an index of N synthetic files made in
//       memory and installed in a store of a temporary data folder; then
//       "/api/library?cat=all&sort=date" through the server's own handler:
//       the first request (which counts the record) and RUNS more, median and
//       p99; the same records' times and names are written to TSV for the
//       native sort the script times beside it; then a pasted page of
//       text (some 40 KB) as the query of "/api/library" and "/api/search",
//       beside two typed words, median of three each
//   library_bench thumbs DIR N         N files of DIR (made by the script)
//       indexed, then each one's thumbnail asked twice through the handler:
//       misses (the shell's picture, scaled, encoded and stored) and hits
//       (read from the cache), median and p99 of each
// Each prints one line of name=value figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/paths.h"
#include "search/format.h"
#include "search/store.h"
#include "server/search.h"
#include "server/server.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::pair<double, double> medianP99(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {0, 0};
    size_t p = size_t(double(v.size()) * 0.99 + 0.999999);
    p = std::clamp<size_t>(p, 1, v.size());
    return {v[(v.size() - 1) / 2], v[p - 1]};
}

struct served {
    std::unique_ptr<server::Server> srv;
    server::RootHandler handler;
    served() {
        srv = std::move(*server::Server::New({}));
        srv->Addr = "127.0.0.1:4711";
        handler = srv->Handler();
    }
    server::Response get(const std::string& path,
                         std::vector<std::pair<std::string, std::string>> query) {
        server::Request r;
        r.method = "GET";
        r.path = path;
        r.query = std::move(query);
        r.headers = {{"Host", "127.0.0.1:4711"}, {"X-Velmarind-Token", srv->Token}};
        server::Response w;
        handler(w, r);
        return w;
    }
};

// A data folder of its own for the run.
std::string dataDir() {
    std::string dir = core::JoinPath(
        platform::TempDir(), core::Format("vq-libbench-%u", unsigned(std::random_device{}())));
    std::filesystem::create_directories(core::PathFromUtf8(dir));
    _putenv_s("VELMARIND_HOME", dir.c_str());
    return dir;
}

const char* kExts[] = {".jpg", ".png", ".mp4", ".mp3", ".pdf",  ".docx",
                       ".zip", ".exe", ".txt", ".dat", ".heic", ".mkv"};

// Some 40 KB of pasted text at its worst: words that every name holds,
// each many times over, then words that no name holds (three letters from
// "q", so that the longest word, which drives the search, is "file").
std::string pastedPage() {
    std::string page;
    while (page.size() < 30'000) page += "File e i l fi il le fil ile . ";
    for (int i = 0; page.size() < 40'000; ++i) {
        page += {'q', char('a' + i / 26 % 26), char('a' + i % 26), ' '};
    }
    return page;
}

// The median of three requests of path with the query text, in ms.
double queryMs(served& s, const char* path, const std::string& text) {
    std::vector<double> times;
    for (int r = 0; r < 3; ++r) {
        auto t = Clock::now();
        (void)s.get(path, {{"q", text}});
        times.push_back(msSince(t));
    }
    return medianP99(times).first;
}

int listing(int n, int runs, const std::string& tsv) {
    const std::string dir = dataDir();
    std::mt19937_64 rng(20261218);
    search::Draft d;
    d.Roots = {"C:\\"};
    (void)d.Add("C:\\", -1, 0, 0, true);
    int folder = 0;
    std::ofstream out(tsv, std::ios::binary);
    const int64_t now = 1'800'000'000;
    for (int i = 0; i < n; ++i) {
        if (i % 100 == 0) {
            (void)d.Add(core::Format("Folder %d", i / 100), 0, 0, now, true);
            folder = d.Len() - 1;
        }
        const std::string name =
            core::Format("File %07llu%s", static_cast<unsigned long long>(rng() % 10'000'000),
                         kExts[rng() % (sizeof kExts / sizeof *kExts)]);
        const int64_t mod = now - int64_t(rng() % (10LL * 365 * 86400));
        const int64_t size = int64_t(rng() % (64LL << 20));
        (void)d.Add(name, folder, size, mod, false);
        out << mod << '\t' << name << '\n';
    }
    out.close();
    d.Off.push_back(static_cast<uint32_t>(d.Names.size()));
    auto store = std::make_shared<search::Store>(core::JoinPath(dir, "search"));
    if (!store->Put(std::make_shared<const search::Index>(search::Freeze(std::move(d))))) return 1;
    server::setSearchStoreForTests(store);
    served s;
    const std::vector<std::pair<std::string, std::string>> q = {{"cat", "all"}, {"sort", "date"}};
    auto t = Clock::now();
    auto first = s.get("/api/library", q);
    const double firstMs = msSince(t);
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        t = Clock::now();
        auto w = s.get("/api/library", q);
        times.push_back(msSince(t));
        if (w.status != 200) return 1;
    }
    auto [med, p99] = medianP99(times);
    std::printf("listing files=%d first_ms=%.1f median_ms=%.1f p99_ms=%.1f reply_bytes=%zu\n", n,
                firstMs, med, p99, first.body.size());
    const std::string page = pastedPage();
    const std::string typed = "file 2019";
    std::printf(
        "query files=%d page_bytes=%zu library_typed_ms=%.1f library_page_ms=%.1f "
        "search_typed_ms=%.1f search_page_ms=%.1f\n",
        n, page.size(), queryMs(s, "/api/library", typed), queryMs(s, "/api/library", page),
        queryMs(s, "/api/search", typed), queryMs(s, "/api/search", page));
    server::setSearchStoreForTests(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(core::PathFromUtf8(dir), ec);
    return 0;
}

int thumbs(const std::string& files, int n) {
    const std::string dir = dataDir();
    search::Draft d;
    d.Roots = {files};
    (void)d.Add(search::RootEntryName(files), -1, 0, 0, true);
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
        const std::string name = core::Format("photo-%04d.jpg", i);
        (void)d.Add(name, 0, 1000, 1'700'000'000, false);
        paths.push_back(core::JoinPath(files, name));
    }
    d.Off.push_back(static_cast<uint32_t>(d.Names.size()));
    auto store = std::make_shared<search::Store>(core::JoinPath(dir, "search"));
    if (!store->Put(std::make_shared<const search::Index>(search::Freeze(std::move(d))))) return 1;
    server::setSearchStoreForTests(store);
    served s;
    std::vector<double> miss, hit;
    int status = 0;
    for (int round = 0; round < 2; ++round) {
        for (const auto& p : paths) {
            auto t = Clock::now();
            auto w = s.get("/api/library/thumb", {{"path", p}, {"size", "256"}});
            (round == 0 ? miss : hit).push_back(msSince(t));
            status = w.status;
        }
    }
    auto [mm, mp] = medianP99(miss);
    auto [hm, hp] = medianP99(hit);
    std::printf(
        "thumbs files=%d status=%d miss_median_ms=%.2f miss_p99_ms=%.2f hit_median_ms=%.2f "
        "hit_p99_ms=%.2f\n",
        n, status, mm, mp, hm, hp);
    server::setSearchStoreForTests(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(core::PathFromUtf8(dir), ec);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "listing" && argc == 5)
        return listing(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    if (mode == "thumbs" && argc == 4) return thumbs(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: library_bench listing N RUNS TSV | thumbs DIR N\n");
    return 2;
}
