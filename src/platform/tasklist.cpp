// The rows of tasklist's CSV output. Kept apart from the rest of the process
// operations: it needs no Windows call, so the fuzz targets build it as it is.
#include <algorithm>
#include <limits>
#include <optional>

#include "platform/process.h"

namespace platform {

namespace {

// One CSV record per line; quoted fields may hold commas, doubled quotes and
// line breaks. Nothing when the text is malformed.
std::optional<std::vector<std::vector<std::string>>> parseCSV(std::string_view text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false, inQuotes = false, fieldStarted = false;
    auto endField = [&] {
        record.push_back(std::move(field));
        field.clear();
        quoted = fieldStarted = false;
    };
    auto endRecord = [&] {
        if (fieldStarted || !record.empty()) {
            endField();
            records.push_back(std::move(record));
        }
        record.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inQuotes) {
            if (c != '"') {
                field.push_back(c);
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                field.push_back('"');
                ++i;
            } else {
                inQuotes = false;
            }
            continue;
        }
        if (c == ',') {
            endField();
            fieldStarted = true;
        } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            if (c == '\r') ++i;
            endRecord();
        } else if (c == '"') {
            if (fieldStarted && (quoted || !field.empty())) return std::nullopt;
            quoted = inQuotes = fieldStarted = true;
        } else {
            if (quoted) return std::nullopt;  // text after a closing quote
            field.push_back(c);
            fieldStarted = true;
        }
    }
    if (inQuotes) return std::nullopt;
    endRecord();
    return records;
}

uint32_t decimal(const std::string& s) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (s.empty() || s.size() > 10 || !std::all_of(s.begin(), s.end(), isDigit)) return 0;
    uint64_t v = std::stoull(s);
    return v > UINT32_MAX ? 0 : static_cast<uint32_t>(v);
}

// The digits of s read as one decimal number, every other character
// dropped ("123,456 K" and "123.456 K" both give 123456); a number past the
// largest 64-bit value stays at that value.
int64_t digitsOnly(std::string_view s) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') continue;
        const int d = c - '0';
        if (v > (kMax - d) / 10) return kMax;
        v = v * 10 + d;
    }
    return v;
}

}  // namespace

std::vector<Process> ParseTasklist(std::string_view csv) {
    std::vector<Process> out;
    auto records = parseCSV(csv);
    if (!records) return out;
    for (const auto& r : *records) {
        if (r.size() < 2) continue;
        out.push_back(Process{decimal(r[1]), r[0], r.size() >= 5 ? digitsOnly(r[4]) : 0});
    }
    return out;
}

}  // namespace platform
