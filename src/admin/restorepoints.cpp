// The restore-point list that PowerShell prints. Kept apart from the tasks:
// it needs no Windows call, so the fuzz targets build it as it is.
#include <algorithm>
#include <charconv>

#include "admin/admin.h"

namespace admin {

std::vector<uint32_t> restorePointNumbers(std::string_view out) {
    std::vector<uint32_t> seqs;
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    for (size_t i = 0; i < out.size();) {
        while (i < out.size() && blank(out[i])) ++i;
        size_t end = i;
        while (end < out.size() && !blank(out[end])) ++end;
        if (end == i) break;
        uint64_t v = 0;
        auto [stop, ec] = std::from_chars(out.data() + i, out.data() + end, v);
        if (ec == std::errc() && stop == out.data() + end && v > 0 && v <= UINT32_MAX) {
            seqs.push_back(static_cast<uint32_t>(v));
        }
        i = end;
    }
    // A point listed twice is still one point: the newest must not be
    // removed as an "older" copy of itself.
    std::sort(seqs.begin(), seqs.end());
    seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
    return seqs;
}

}  // namespace admin
