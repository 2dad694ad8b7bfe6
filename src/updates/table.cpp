// Reading winget's console output: the cleaned lines, the upgrade table laid
// out by display width, and the checks of app ids. Pure functions over text.
#include "updates/updates.h"

#include <algorithm>
#include <set>

#include "core/text.h"
#include "core/width.h"

namespace updates {

namespace {

// Counted in bytes, which is the same as characters here because ValidID admits ASCII alone.
constexpr size_t kMaxIDLen = 128;

bool asciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// An empty text counts as blank too, since the loop has nothing to refuse. The table walk and
// LastLine both rely on that for emptied lines.
bool blank(std::string_view s) {
    for (char c : s) {
        if (!asciiSpace(c)) return false;
    }
    return true;
}

bool asciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool asciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// ESC "[", any run of digits, ";" and "?", and one letter.
std::string stripAnsi(std::string_view s) {
    // Given ESC "[2K" and then "abc", j runs past the 2 to the K, i lands on the "a", and "abc" is
    // what remains. A sequence that is cut short or ends in something else is kept as ordinary
    // text, starting with its ESC.
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            size_t j = i + 2;
            while (j < s.size() && (asciiDigit(s[j]) || s[j] == ';' || s[j] == '?')) ++j;
            if (j < s.size() && asciiLetter(s[j])) {
                i = j + 1;
                continue;
            }
        }
        out.push_back(s[i++]);
    }
    return out;
}

// A character of the Unicode block elements (U+2580 to U+259F): in UTF-8,
// E2 96 80 to E2 96 9F.
bool hasBlockElement(std::string_view s) {
    // Writing the bound as i + 2 < size avoids the wrap-around that size - 2 would give for texts
    // shorter than two bytes. The casts matter where char is signed: a raw 0xE2 byte would be
    // negative and match nothing.
    for (size_t i = 0; i + 2 < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) == 0xE2 &&
            static_cast<unsigned char>(s[i + 1]) == 0x96 &&
            static_cast<unsigned char>(s[i + 2]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 2]) <= 0x9F) {
            return true;
        }
    }
    return false;
}

// The line after a table that ends it: a number, white space and
// "upgrade", "update" or "package"; or "the following" and white space; in
// any letter case.
bool summaryLine(std::string_view line) {
    std::string l = core::ToLower(line);
    size_t i = 0;
    while (i < l.size() && asciiDigit(l[i])) ++i;
    // "3 upgrades available." gives i = 1 and j = 2, and the rest starts with "upgrade". A row
    // such as "7-Zip" has no white space after its number, so j stays at i and the line remains a
    // row.
    if (i > 0) {
        size_t j = i;
        while (j < l.size() && asciiSpace(l[j]) && l[j] != '\v') ++j;
        if (j > i) {
            std::string_view rest = std::string_view(l).substr(j);
            if (rest.starts_with("upgrade") || rest.starts_with("update") ||
                rest.starts_with("package")) {
                return true;
            }
        }
    }
    constexpr std::string_view kFollowing = "the following";
    // The size must be strictly greater so that the character after the phrase exists before it is
    // read.
    return l.size() > kFollowing.size() && l.starts_with(kFollowing) &&
           asciiSpace(l[kFollowing.size()]) && l[kFollowing.size()] != '\v';
}

// At least five dashes and nothing else once the ends are trimmed; a gap inside the rule
// disqualifies it.
bool separatorLine(std::string_view line) {
    std::string t = core::TrimSpace(line);
    return t.size() > 4 && t.find_first_not_of('-') == std::string::npos;
}

// Columns are taken by position, not by their heading. Padding to five cells keeps the indexing
// valid for a table of three or four columns, whose missing fields become empty. out is filled
// even when the row is refused, so its content counts only after true.
bool parseRow(std::string_view line, const std::vector<size_t>& starts, bool pinned, Package& out) {
    std::vector<std::string> cells = splitCells(line, starts);
    cells.resize(std::max<size_t>(cells.size(), 5));
    out.Name = core::TrimSpace(cells[0]);
    out.ID = core::TrimSpace(cells[1]);
    out.Version = core::TrimSpace(cells[2]);
    out.Available = core::TrimSpace(cells[3]);
    out.Source = core::TrimSpace(cells[4]);
    out.Pinned = pinned;
    return !out.Name.empty() && !out.ID.empty() && out.ID.find_first_of(" \t") == std::string::npos;
}

}  // namespace

bool ValidID(std::string_view id) {
    // The empty test has to come first, because front() on an empty view is undefined. A leading
    // "-" is refused since a command line could take such an id for an option.
    if (id.empty() || id.size() > kMaxIDLen || id.front() == '-') return false;
    for (char c : id) {
        if (!asciiLetter(c) && !asciiDigit(c) && c != '.' && c != '+' && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}

core::Result<std::vector<std::string>> CleanIDs(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    std::set<std::string, std::less<>> seen;
    for (const auto& id : ids) {
        // One bad id fails the whole request instead of being skipped.
        if (!ValidID(id)) return core::Fail("one of the app IDs isn't valid");
        // The comparison is exact, so ids that differ in letter case are both kept.
        if (seen.insert(id).second) out.push_back(id);
    }
    if (out.empty()) return core::Fail("choose at least one app to update");
    // Tested after repeats are gone: 60 ids of which 15 are repeats leave 45 and pass.
    if (out.size() > kMaxIDs) {
        return core::Fail(
            core::Format("update at most %d apps at a time", static_cast<int>(kMaxIDs)));
    }
    return out;
}

std::vector<std::string> cleanLines(std::string_view output) {
    // Escape sequences go before the split at carriage returns; otherwise a piece holding just a
    // colour code would not be blank and could replace the real text.
    std::vector<std::string> lines = core::Split(stripAnsi(output), "\n");
    for (auto& line : lines) {
        if (line.find('\r') != std::string::npos) {
            std::string last;
            for (auto& piece : core::Split(line, "\r")) {
                // Blank pieces are passed over, so the "\r" of a "\r\n" ending, which leaves an
                // empty last piece, does not erase the line.
                if (!blank(piece)) last = std::move(piece);
            }
            line = std::move(last);
        }
        // Checked after the reduction above, so text drawn over a progress bar survives. The line
        // is emptied, not removed, which keeps a header directly before its separator.
        if (hasBlockElement(line)) line.clear();
        size_t end = line.find_last_not_of(" \t");
        line.resize(end == std::string::npos ? 0 : end + 1);
    }
    return lines;
}

std::string LastLine(std::string_view output) {
    auto lines = cleanLines(output);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (!blank(*it)) return core::TrimSpace(*it);
    }
    return "";
}

// Counts display columns, not bytes, so that rows with wide characters can be cut at the same
// places. "Name  Id  Version" gives 0, 6 and 10.
std::vector<size_t> columnStarts(std::string_view header) {
    std::vector<size_t> starts;
    size_t col = 0;
    bool inRun = false;
    for (size_t i = 0; i < header.size();) {
        size_t len = 0;
        char32_t r = core::DecodeRune(header, i, len);
        // The range test must precede the cast: U+0120 narrowed to a char would become 0x20 and
        // pass for a space.
        bool space = r < 0x80 && asciiSpace(static_cast<char>(r));
        if (!space && !inRun) starts.push_back(col);
        inRun = !space;
        col += static_cast<size_t>(core::RuneWidth(r));
        i += len;
    }
    return starts;
}

std::vector<std::string> splitCells(std::string_view line, const std::vector<size_t>& starts) {
    // The byte offset at which each column's cell begins: the first
    // character whose starting column is at or past the column's start.
    std::vector<size_t> begin(starts.size(), line.size());
    // With starts 0 and 6, a name of three characters, each two columns wide and three bytes long,
    // puts the second cell at byte 9. A line that ends early leaves the remaining entries at
    // line.size(), which makes those cells empty.
    size_t col = 0, k = 0;
    for (size_t i = 0; i < line.size() && k < starts.size();) {
        while (k < starts.size() && col >= starts[k]) begin[k++] = i;
        size_t len = 0;
        col += static_cast<size_t>(core::RuneWidth(core::DecodeRune(line, i, len)));
        i += len;
    }
    std::vector<std::string> cells;
    for (size_t c = 0; c < starts.size(); ++c) {
        size_t end = c + 1 < starts.size() ? begin[c + 1] : line.size();
        cells.emplace_back(begin[c] < end ? line.substr(begin[c], end - begin[c]) : "");
    }
    return cells;
}

std::vector<Package> ParseUpgradeTable(std::string_view output) {
    std::vector<std::string> lines = cleanLines(output);
    std::vector<Package> out;
    bool pinned = false;
    // Starts at 1 because a separator's header is the line before it. pinned is never reset, so it
    // applies to every table after the explicit targeting line.
    for (size_t i = 1; i < lines.size();) {
        const std::string& line = lines[i];
        if (core::ToLower(line).find("explicit targeting") != std::string::npos) {
            pinned = true;
            ++i;
            continue;
        }
        if (!separatorLine(line)) {
            ++i;
            continue;
        }
        std::vector<size_t> starts = columnStarts(lines[i - 1]);
        ++i;
        // Name, id and version are the least a table needs; with fewer columns the walk resumes
        // after the separator.
        if (starts.size() < 3) continue;
        // The line that ends the table is looked at again by the walk.
        for (; i < lines.size() && !blank(lines[i]) && !summaryLine(lines[i]); ++i) {
            // A new Package per row, so nothing from a refused row carries over. A refused row
            // does not end the table.
            Package p;
            if (parseRow(lines[i], starts, pinned, p)) out.push_back(std::move(p));
        }
    }
    return out;
}

}  // namespace updates
