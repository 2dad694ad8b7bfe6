// Where a downloaded file came from: the zone record that Windows attaches
// to downloads (the "Zone.Identifier" stream), read only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Origin {
    int Zone = 0;          // security zone 0-9; -1 for a ZoneId that is not one digit
    std::string Host;      // registrable domain of the download, lower case
    std::string Referrer;  // registrable domain of the referring page, lower case
};

// Nothing when the file has no readable zone record or the record holds no
// "key=value" line. Reads at most the first 8 KiB.
std::optional<Origin> ReadOrigin(std::string_view path);
// The same reading applied to the text of a record.
std::optional<Origin> parseZoneRecord(std::string_view text);
// The registrable domain of a URL, lower case: "https://dl.files.example.com/x"
// gives "example.com", a host under a two-part suffix such as co.uk keeps
// three labels; empty when the URL names no host.
std::string originHost(std::string_view raw);

}  // namespace platform
