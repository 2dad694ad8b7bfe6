// The forecast's Theil–Sen slope over 960 samples (a 120-day window of one
// sample every 3 hours: about 460,000 pairwise slopes), as each request
// computes it per drive, beside the same median taken by fully sorting the
// slopes in the same run.
//   forecast_bench.exe [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "forecast/forecast.h"

namespace {

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The slopes of every pair, as theilSen makes them.
std::vector<double> slopes(const std::vector<forecast::Sample>& w) {
    std::vector<double> out;
    out.reserve(w.size() * (w.size() - 1) / 2);
    for (size_t i = 0; i < w.size(); ++i) {
        for (size_t j = i + 1; j < w.size(); ++j) {
            double dt = std::chrono::duration<double>(w[j].T - w[i].T).count();
            if (dt > 0) out.push_back(static_cast<double>(w[j].Free - w[i].Free) / dt);
        }
    }
    return out;
}

double sortedMedian(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const auto now = std::chrono::system_clock::now();
    std::mt19937_64 rnd(7);
    std::normal_distribution<double> noise(0, 2e9);
    std::vector<forecast::Sample> w;
    for (int i = 959; i >= 0; --i) {
        auto back = std::chrono::hours(3) * i;
        w.push_back({now - back, 200'000'000'000LL + static_cast<int64_t>(i) * 40'000'000 +
                                     static_cast<int64_t>(noise(rnd))});
    }
    const size_t pairs = slopes(w).size();

    double viaNth = 0, viaSort = 0, a = 0, b = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        a = forecast::theilSen(w);
        viaNth += seconds(t0);
        t0 = std::chrono::steady_clock::now();
        b = sortedMedian(slopes(w));
        viaSort += seconds(t0);
    }
    std::printf("samples 960, pairwise slopes %zu, rounds %d\n", pairs, rounds);
    std::printf("theilSen (nth_element)   %8.2f ms per drive\n", viaNth * 1000 / rounds);
    std::printf("full sort of the slopes  %8.2f ms per drive  (anchor)\n", viaSort * 1000 / rounds);
    std::printf("same median: %s\n", a == b ? "yes" : "NO");
    return a == b ? 0 : 1;
}
