/*
 * Writes rows of text fields as CSV. AppendCsvRow joins the fields, and CsvField quotes just those
 * in which needsQuotes finds a reason.
 */
#include "core/csv.h"

#include "core/text.h"

namespace core {

namespace {

// White space as Unicode defines it.
bool isSpace(char32_t r) {
    switch (r) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

bool needsQuotes(std::string_view v) {
    // An empty field is written bare, and DecodeRune below is sure of at least one byte.
    if (v.empty()) return false;
    if (v.find_first_of(",\"\r\n") != std::string_view::npos) return true;
    size_t len = 0;
    return isSpace(DecodeRune(v, 0, len));
}

}  // namespace

std::string CsvField(std::string_view v) {
    if (!needsQuotes(v)) return std::string(v);
    std::string out = "\"";
    for (char c : v) {
        // The extra quote goes in before the original one, so a"b is written as "a""b".
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

void AppendCsvRow(std::string& out, const std::vector<std::string>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out.push_back(',');
        out += CsvField(fields[i]);
    }
    out.push_back('\n');
}

}  // namespace core
