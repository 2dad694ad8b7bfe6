#include "core/parallel.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace core {

int WorkParts() {
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

void RunParts(int parts, const std::function<void(int)>& part) {
    std::vector<std::thread> threads;
    int next = 1;
    for (; next < parts; ++next) {
        try {
            threads.emplace_back(part, next);
        } catch (const std::system_error&) {
            break;
        }
    }
    part(0);
    for (int p = next; p < parts; ++p) part(p);
    for (auto& t : threads) t.join();
}

PartRange PartOf(size_t n, int parts, int p) {
    const auto count = static_cast<size_t>(parts);
    const auto at = static_cast<size_t>(p);
    return {n * at / count, n * (at + 1) / count};
}

}  // namespace core
