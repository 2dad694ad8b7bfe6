// The PDF and photo tools' work as a tools job does it, timed inside the
// process, with the process's peak memory (scripts/bench-tools.sh times the
// whole run beside ImageMagick, Ghostscript, qpdf and img2pdf):
//   tools_bench fit <out folder> <width> <max KB> <in.jpg>...
//       each picture read and fitted to the width and the largest size,
//       saved as <out folder>\<its name>
//   tools_bench compress <out.pdf> <workers> <in.pdf>
//       the PDF made smaller with no size asked for, on that many workers
//   tools_bench img2pdf <out.pdf> <in.jpg>...
//       the pictures as one PDF on pages of their own shape
// Prints one line: "<mode> files=N bytes=B outside=K seconds=S peak_mib=M
// start_mib=P", bytes being what was written, outside the pictures that
// missed their limits, start_mib the peak before any work.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/files.h"
#include "core/winpath.h"
#include "doctools/compress.h"
#include "doctools/doc.h"
#include "doctools/image.h"
#include "doctools/topdf.h"
#include "platform/procmem.h"

namespace {

double mib(uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

int fail(const std::string& what, const core::Error& e) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), e.Message().c_str());
    return 1;
}

struct Done {
    int64_t files = 0;
    int64_t bytes = 0;
    int64_t outside = 0;
};

int fit(const std::string& folder, int width, int64_t maxKB, const std::vector<std::string>& inputs,
        Done& done) {
    const doctools::PhotoOptions o{width, 0, maxKB * 1024, 0, 0};
    for (const std::string& in : inputs) {
        auto img = doctools::LoadImage(in);
        if (!img) return fail(in, img.error());
        auto photo = doctools::FitPhoto(*img, o);
        if (!photo) return fail(in, photo.error());
        const std::string out = core::JoinPath(folder, core::BaseName(in));
        if (auto st = core::WriteFile(out, photo->Data); !st) return fail(out, st.error());
        const auto size = static_cast<int64_t>(photo->Data.size());
        if (size > o.MaxBytes || photo->Width != width) ++done.outside;
        done.bytes += size;
        ++done.files;
    }
    return 0;
}

int compress(const std::string& out, int workers, const std::string& in, Done& done) {
    auto doc = doctools::Open(in);
    if (!doc) return fail(in, doc.error());
    auto smaller = doctools::CompressPDF(core::Context::Background(), *doc, 0, {}, workers);
    if (!smaller) return fail(in, smaller.error());
    if (auto st = core::WriteFile(out, smaller->Data); !st) return fail(out, st.error());
    done = {1, static_cast<int64_t>(smaller->Data.size()), smaller->Met ? 0 : 1};
    return 0;
}

int toPDF(const std::string& out, const std::vector<std::string>& inputs, Done& done) {
    auto made = doctools::ImagesToPDF(core::Context::Background(), inputs, false, 0);
    if (!made) return fail("pictures to PDF", made.error());
    if (auto st = core::WriteFile(out, made->Data); !st) return fail(out, st.error());
    done = {static_cast<int64_t>(inputs.size()), static_cast<int64_t>(made->Data.size()), 0};
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: tools_bench fit <out folder> <width> <max KB> <in.jpg>...\n"
                 "       tools_bench compress <out.pdf> <workers> <in.pdf>\n"
                 "       tools_bench img2pdf <out.pdf> <in.jpg>...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t startPeak = platform::PeakMemoryBytes();
    if (argc < 4) return usage();
    const std::string mode = argv[1];
    const auto t0 = std::chrono::steady_clock::now();
    Done done;
    int rc = 2;
    if (mode == "fit" && argc >= 6) {
        rc = fit(argv[2], std::atoi(argv[3]), std::atoll(argv[4]), {argv + 5, argv + argc}, done);
    } else if (mode == "compress" && argc == 5) {
        rc = compress(argv[2], std::atoi(argv[3]), argv[4], done);
    } else if (mode == "img2pdf") {
        rc = toPDF(argv[2], {argv + 3, argv + argc}, done);
    } else {
        return usage();
    }
    if (rc != 0) return rc;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s files=%lld bytes=%lld outside=%lld seconds=%.3f peak_mib=%.1f start_mib=%.1f\n",
                mode.c_str(), static_cast<long long>(done.files),
                static_cast<long long>(done.bytes), static_cast<long long>(done.outside), seconds,
                mib(platform::PeakMemoryBytes()), mib(startPeak));
    std::fflush(stdout);
    return 0;
}
