/*
 * Turns a file's zone record into a zone number and host names. ReadOrigin takes the text from the
 * seam or from the file's stream and hands it to parseZoneRecord, which reads it line by line. URL
 * values go through originHostName, where urlHostPort picks out the authority and hostname strips
 * port and brackets. originHost then cuts that name to its last two or three labels. A URL that
 * cannot be read ends as an empty host, not as an error.
 */
#include "platform/origin.h"

#include "platform/win.h"

#include <array>
#include <optional>
#include <set>

#include "core/text.h"
#include "platform/handle.h"
#include "platform/seam.h"
#include "platform/text.h"

namespace platform {

namespace {

// Caps both the seam's text and the stream's read buffer, in bytes; what lies beyond is ignored.
constexpr DWORD kMaxZoneRecord = 8192;

// Entries must be lower case and hold exactly two labels, because originHost looks up the last two
// labels of a lower-cased host by exact match.
const std::set<std::string, std::less<>>& twoPartTLD() {
    static const std::set<std::string, std::less<>> suffixes = {
        "co.in", "co.uk", "org.uk", "ac.in", "gov.in", "net.in", "nic.in", "com.au",
        "co.jp", "co.nz", "com.br", "co.za", "org.in", "ac.uk",  "gov.uk", "com.sg",
    };
    return suffixes;
}

// Compares ASCII ranges directly, so the answer does not depend on the locale, and a negative char
// (a byte from 0x80 on where char is signed) is simply no letter.
bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isAlnum(char c) {
    return isAlpha(c) || isDigit(c);
}

// Returns -1 for a character that is no hex digit, which unescapeHost tests for; 'c' gives 12.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "" or ":" followed by digits only.
bool validOptionalPort(std::string_view port) {
    if (port.empty()) return true;
    if (port[0] != ':') return false;
    // A lone ":" passes, since no character is left to test.
    for (char c : port.substr(1)) {
        if (!isDigit(c)) return false;
    }
    return true;
}

// The userinfo is only checked and then dropped, so "%" is let through without decoding what
// follows. "@" is allowed because the caller splits at the last one.
bool validUserinfo(std::string_view s) {
    for (char c : s) {
        if (isAlnum(c) || std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos)
            continue;
        return false;
    }
    return true;
}

// Characters a host may hold unescaped (bytes from 0x80 on are UTF-8).
bool hostChar(char c) {
    if (static_cast<unsigned char>(c) >= 0x80 || isAlnum(c)) return true;
    return std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(c) != std::string_view::npos;
}

// Percent escapes decoded; only non-ASCII bytes and "%25" may be escaped in
// a host. Nothing when the host holds a character or escape it may not.
std::optional<std::string> unescapeHost(std::string_view host) {
    std::string out;
    for (size_t i = 0; i < host.size(); ++i) {
        char c = host[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" at the end is refused.
            if (i + 2 >= host.size()) return std::nullopt;
            int hi = hexValue(host[i + 1]), lo = hexValue(host[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // A high digit below 8 means an ASCII byte. "%41" is refused although it spells a
            // plain "A", while "%C3" becomes the byte 0xC3.
            if (hi < 8 && host.substr(i, 3) != "%25") return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            // Skips the two digits; the loop's own step passes the "%".
            i += 2;
            continue;
        }
        if (!hostChar(c)) return std::nullopt;
        out += c;
    }
    return out;
}

// The host part (with its port) of a URL read as RFC 3986 does; nothing when
// the text is not a URL, the empty text when it has no authority.
std::optional<std::string> urlHostPort(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    }
    // With no "#", find gives npos and substr keeps the whole text; the cuts at "?" and "/" below
    // rely on the same rule.
    s = s.substr(0, s.find('#'));
    // The scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    std::string_view rest = s;
    bool has_scheme = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (isAlpha(c) || (i > 0 && (isDigit(c) || c == '+' || c == '-' || c == '.'))) continue;
        if (c == ':') {
            if (i == 0) return std::nullopt;  // missing scheme
            has_scheme = true;
            rest = s.substr(i + 1);
        }
        break;
    }
    rest = rest.substr(0, rest.find('?'));
    if (!rest.starts_with("/")) {
        if (has_scheme) return std::string();  // opaque: "mailto:x@y", "C:\dir"
        size_t colon = rest.find(':');
        // Without a scheme, a colon before the first slash is refused. When there is no slash,
        // npos is the largest value and the test still holds.
        if (colon != std::string_view::npos && colon < rest.find('/')) return std::nullopt;
        return std::string();
    }
    if (!rest.starts_with("//") || rest.starts_with("///")) return std::string();
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find('/'));
    std::string_view host = authority;
    // The last "@" divides, so in "a@b@host" the host is "host" and "a@b" is userinfo.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        if (!validUserinfo(authority.substr(0, at))) return std::nullopt;
        host = authority.substr(at + 1);
    }
    // Brackets come first because an IPv6 literal has colons of its own: in "[::1]:80" only ":80"
    // after the bracket is checked as a port.
    if (host.starts_with("[")) {
        size_t close = host.rfind(']');
        if (close == std::string_view::npos || !validOptionalPort(host.substr(close + 1)))
            return std::nullopt;
    } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        if (!validOptionalPort(host.substr(colon))) return std::nullopt;
    }
    return unescapeHost(host);
}

// The host without its port and without the brackets of an IPv6 literal.
std::string hostname(std::string_view host_port) {
    std::string_view host = host_port;
    // The port test protects a bare IPv6 literal: the last colon of "[::1]" is followed by "1]",
    // which is no port, so nothing is cut.
    if (size_t colon = host_port.rfind(':');
        colon != std::string_view::npos && validOptionalPort(host_port.substr(colon))) {
        host = host_port.substr(0, colon);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return std::string(host);
}

}  // namespace

std::string originHostName(std::string_view raw) {
    std::string s = core::TrimSpace(raw);
    if (s.empty() || core::HasPrefixFold(s, "about:") || core::HasPrefixFold(s, "blob:")) return "";
    auto host_port = urlHostPort(s);
    // Text that is no URL and a URL without an authority both end as "" here.
    if (!host_port || host_port->empty()) return "";
    std::string host = core::ToLower(hostname(*host_port));
    if (host.empty() || host.find_first_of(" \t") != std::string::npos) return "";
    return host;
}

std::string originHost(std::string_view raw) {
    std::string host = originHostName(raw);
    if (host.empty()) return "";
    auto labels = core::Split(host, ".");
    size_t keep = 2;
    // The size test keeps "co.uk" itself whole and stops the index from wrapping below zero for a
    // single label. "dl.example.co.uk" matches "co.uk" and gives "example.co.uk".
    if (labels.size() > 2 && twoPartTLD().contains(labels[labels.size() - 2] + "." + labels.back()))
        keep = 3;
    if (labels.size() <= keep) return host;
    std::vector<std::string> tail(labels.end() - static_cast<std::ptrdiff_t>(keep), labels.end());
    return core::Join(tail, ".");
}

// Keys match in any letter case, and a repeated key overwrites the earlier value.
std::optional<Origin> parseZoneRecord(std::string_view text) {
    Origin origin;
    bool seen = false;
    for (const auto& raw_line : core::Split(text, "\n")) {
        std::string line = core::TrimSpace(raw_line);
        // Splits at the first "=", so a URL value keeps those in its query.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;  // a section header
        // An unknown key counts too: such a record gives an Origin with its defaults, not nothing.
        seen = true;
        std::string key = core::ToLower(core::TrimSpace(std::string_view(line).substr(0, eq)));
        std::string value = core::TrimSpace(std::string_view(line).substr(eq + 1));
        if (key == "zoneid") {
            origin.Zone = value.size() == 1 && isDigit(value[0]) ? value[0] - '0' : -1;
        } else if (key == "hosturl") {
            origin.Host = originHost(value);
            origin.HostName = originHostName(value);
        } else if (key == "referrerurl") {
            origin.Referrer = originHost(value);
            // The referrer stands in only while no download host is known; a HostUrl line that
            // comes later replaces it.
            if (origin.Host.empty()) {
                origin.Host = origin.Referrer;
                origin.HostName = originHostName(value);
            }
        }
    }
    if (!seen) return std::nullopt;
    return origin;
}

std::optional<Origin> ReadOrigin(std::string_view path) {
    if (auto seam = ActiveSeam(); seam && seam->zone_record) {
        auto text = seam->zone_record(path);
        // The seam's answer is final: when it gives nothing, the disk is not asked.
        if (!text) return std::nullopt;
        return parseZoneRecord(text->substr(0, kMaxZoneRecord));
    }
    auto stream = u16(std::string(path) + ":Zone.Identifier");
    if (!stream) return std::nullopt;
    // Sharing read, write and delete lets the open succeed while others hold the stream open for
    // those uses.
    Handle h(CreateFileW(stream->c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return std::nullopt;
    std::string data(kMaxZoneRecord, '\0');
    DWORD total = 0;
    // ReadFile may deliver less than asked, so reading goes on until the end, an error or a full
    // buffer; what arrived before an error is still parsed.
    while (total < kMaxZoneRecord) {
        DWORD got = 0;
        if (!ReadFile(h.get(), data.data() + total, kMaxZoneRecord - total, &got, nullptr) ||
            got == 0)
            break;
        total += got;
    }
    // Cuts off the unused zero bytes, which would otherwise be parsed as part of the last line.
    data.resize(total);
    return parseZoneRecord(data);
}

}  // namespace platform
