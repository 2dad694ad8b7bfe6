// One PDF operation as the tools run it, timed inside the process, with
// the process's peak memory (scripts/bench-pdf.sh times the whole run
// beside qpdf's):
//   pdf_bench join <out.pdf> <in.pdf>...   every page of every input, in order
//   pdf_bench odd <out.pdf> <in.pdf>       pages 1, 3, 5, ... of one input
//   pdf_bench pages <in.pdf>               Open and Pages
// Prints one line: "<mode> pages=N seconds=S peak_mib=M start_mib=B
// input_mib=I", start_mib being the peak before any work.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "doctools/doc.h"
#include "doctools/join.h"
#include "platform/procmem.h"

namespace {

double mib(uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

uint64_t sizeOf(const std::string& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(core::PathFromUtf8(path), ec);
    return ec ? 0 : n;
}

int fail(const std::string& what, const core::Error& e) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), e.Message().c_str());
    return 1;
}

// Opens every input and joins the chosen pages (all, or the odd ones) into out.
int join(const std::string& out, const std::vector<std::string>& inputs, bool odd, int64_t& pages) {
    std::deque<doctools::Doc> docs;
    std::vector<doctools::Part> parts;
    for (const std::string& in : inputs) {
        auto doc = doctools::Open(in);
        if (!doc) return fail(in, doc.error());
        docs.push_back(std::move(*doc));
        doctools::Part part{&docs.back(), std::nullopt};
        if (odd) {
            auto all = docs.back().Pages();
            if (!all) return fail(in, all.error());
            part.Pages.emplace();
            for (int64_t i = 0; i < static_cast<int64_t>(all->size()); i += 2)
                part.Pages->push_back(i);
        }
        parts.push_back(std::move(part));
    }
    auto joined = doctools::Join(parts);
    if (!joined) return fail("join", joined.error());
    if (auto st = core::WriteFile(out, joined->Data); !st) return fail(out, st.error());
    pages = joined->Pages;
    return 0;
}

int countPages(const std::string& in, int64_t& pages) {
    auto doc = doctools::Open(in);
    if (!doc) return fail(in, doc.error());
    auto list = doc->Pages();
    if (!list) return fail(in, list.error());
    pages = static_cast<int64_t>(list->size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t startPeak = platform::PeakMemoryBytes();
    if (argc < 3) {
        std::fprintf(stderr, "usage: pdf_bench join|odd <out.pdf> <in.pdf>... | pages <in.pdf>\n");
        return 2;
    }
    const std::string mode = argv[1];
    std::vector<std::string> inputs(argv + (mode == "pages" ? 2 : 3), argv + argc);
    uint64_t inputBytes = 0;
    for (const auto& in : inputs) inputBytes += sizeOf(in);

    const auto t0 = std::chrono::steady_clock::now();
    int64_t pages = 0;
    int rc = 2;
    if (mode == "join" || mode == "odd") {
        rc = join(argv[2], inputs, mode == "odd", pages);
    } else if (mode == "pages") {
        rc = countPages(inputs.at(0), pages);
    }
    if (rc != 0) return rc;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s pages=%lld seconds=%.3f peak_mib=%.1f start_mib=%.1f input_mib=%.1f\n",
                mode.c_str(), static_cast<long long>(pages), seconds,
                mib(platform::PeakMemoryBytes()), mib(startPeak), mib(inputBytes));
    std::fflush(stdout);
    return 0;
}
