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
    // The whole host name behind Host ("dl.files.example.com"), the
    // referring page's when the download's own is not recorded.
    std::string HostName;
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
// The whole host name of a URL that originHost cuts down, lower case and
// without its port: "https://dl.files.example.com:8080/x" gives
// "dl.files.example.com"; empty when originHost would give nothing.
std::string originHostName(std::string_view raw);

}  // namespace platform
