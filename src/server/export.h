// The support text and the CSV exports: the pieces that tests reach.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace server {

class Server;

// Where support messages go.
inline constexpr std::string_view kSupportEmail = "support@velmarind.com";

// A cell that a spreadsheet would read as a formula ("=", "+", "-", "@",
// a tab or a carriage return first) gets a leading "'".
std::string csvSafe(std::string_view v);
// Bytes as MiB with one decimal: "12.3", "0.0".
std::string mb(int64_t bytes);
// The last n lines of a file, read from at most its last 256 KiB, joined and
// ended by line feeds; "(no log)" and a line feed when it cannot be opened.
std::string tailFile(std::string_view path, size_t n);
// One export: its header row and its records, each made into a row only
// when Row asks for it, so that the reply is written as it goes. Row owns
// what it reads.
struct ExportTable {
    std::vector<std::string> Header;
    size_t Rows = 0;
    std::function<std::vector<std::string>(size_t record)> Row;
};
// The table of one export: "map a drive or folder first", "run the scan
// first" or "unknown export %q".
core::Result<ExportTable> exportTable(Server& s, std::string_view kind);
// The support text.
std::string supportText(Server& s);

}  // namespace server
