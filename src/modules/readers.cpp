/*
 * Pulls a few values out of option files, plists, JSON and XML that other programs leave behind.
 * The parsers work on text or a stream handed to them and share no state; disk access happens only
 * where ParseMyIni opens its file and where storeAppsFromJson calls the manifest reader it is
 * given. Searches are plain forward scans, and input that does not fit yields an empty result,
 * nullopt or an error value.
 */
#include "modules/readers.h"

#include <fstream>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "modules/names.h"

namespace modules {

// ---- MySQL and MariaDB option files ----

namespace {

// Counts the bytes before the line feed, so a carriage return counts too. A line of exactly this
// length still passes; one more byte is an error.
constexpr size_t kMaxIniLine = 1 << 20;

std::string trimChars(std::string_view s, std::string_view chars) {
    size_t b = s.find_first_not_of(chars);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(chars);
    return std::string(s.substr(b, e - b + 1));
}

// Reads one line without its line break; false at the end of the file, or
// with err set when the line is longer than the limit.
bool readLine(std::streambuf& in, std::string& line, std::optional<core::Error>& err) {
    line.clear();
    // Tells an empty line from the end of the file: "\n" alone returns true with an empty line,
    // and a last line without a line break is still delivered before the next call returns false.
    bool any = false;
    for (int c = in.sbumpc(); c != std::char_traits<char>::eof(); c = in.sbumpc()) {
        any = true;
        if (c == '\n') return true;
        if (line.size() == kMaxIniLine) {
            err = core::Error::New("option file line longer than 1 MiB");
            return false;
        }
        line.push_back(char(c));
    }
    return any;
}

// The option file's base folder: the given one, else the file's folder, or
// its parent when that folder is "bin".
std::string resolveBase(const std::string& iniPath, const std::string& given) {
    std::string dir = core::DirName(iniPath);
    if (!given.empty()) {
        std::string p = toOSPath(given);
        // A relative base folder is taken from the option file's folder, not from the process's
        // working folder.
        return core::IsAbsPath(p) ? p : core::JoinPath(dir, p);
    }
    // For C:\db\bin\my.ini the base is C:\db.
    if (core::EqualFold(core::BaseName(dir), "bin")) return core::DirName(dir);
    return dir;
}

}  // namespace

core::Json ToJson(const MyIni& ini) {
    core::Json j = core::Json::object();
    j["path"] = ini.Path;
    j["datadir"] = ini.Datadir;
    j["basedir"] = ini.Basedir;
    j["port"] = ini.Port;
    j["default"] = ini.Default;
    return j;
}

std::string cleanIniValue(std::string_view value) {
    std::string v = core::TrimSpace(value);
    // A quoted value ends at the next quote of the same kind and whatever follows is dropped, so a
    // "#" inside the quotes survives. Without a closing quote the value is handled as unquoted and
    // keeps its opening quote.
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'')) {
        size_t close = v.find(v[0], 1);
        if (close != std::string::npos) return v.substr(1, close - 1);
    }
    // A "#" cuts an unquoted value anywhere, a ";" only after a space: "3306 # main" gives "3306",
    // while "C:\a;b" stays whole.
    if (size_t hash = v.find('#'); hash != std::string::npos) v.resize(hash);
    if (size_t semi = v.find(" ;"); semi != std::string::npos) v.resize(semi);
    return core::TrimSpace(v);
}

std::string toOSPath(std::string_view path) {
    return core::CleanPath(core::ReplaceAll(path, "/", "\\"));
}

ParsedMyIni ParseMyIni(std::string_view path) {
    std::ifstream in(core::PathFromUtf8(path), std::ios::binary);
    if (!in) {
        ParsedMyIni out;
        out.Err = core::Error::New("could not open " + std::string(path));
        return out;
    }
    return ParseMyIniFrom(path, *in.rdbuf());
}

// Collects the raw settings in one pass and resolves the paths only afterwards, because datadir
// may stand above the basedir it depends on. If an overlong line stops the reading, Err is set and
// Ini still holds what was gathered before it.
ParsedMyIni ParseMyIniFrom(std::string_view path, std::streambuf& in) {
    ParsedMyIni out;
    MyIni ini;
    ini.Path = std::string(path);
    std::string section, base, data, line;
    bool portTaken = false;
    while (readLine(in, line, out.Err)) {
        std::string_view raw = line;
        // A byte order mark in front of the first line would otherwise hide its "[" or "#" from
        // the tests below.
        if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
        std::string t = core::TrimSpace(raw);
        // Lines with "!" are directives such as !include; they are skipped, so the files they name
        // are not read.
        if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '!') continue;
        if (t[0] == '[') {
            section = core::ToLower(trimChars(t, "[] \t"));
            continue;
        }
        // Settings above the first header have an empty section name and are dropped here as well.
        if (!isServerSection(section)) continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        // Dashes and underscores are equivalent in option names, so "Data-Dir" is compared as
        // "data_dir".
        std::string key =
            core::ReplaceAll(core::ToLower(core::TrimSpace(t.substr(0, eq))), "-", "_");
        std::string value = cleanIniValue(std::string_view(t).substr(eq + 1));
        // The first port in the server sections wins, even an empty one, whereas for basedir and
        // datadir the last one wins.
        if (key == "port" && !portTaken) {
            ini.Port = value;
            portTaken = true;
        } else if (key == "basedir") {
            base = value;
        } else if (key == "datadir" || key == "data_dir") {
            data = value;
        }
    }
    // Must come before the data folder: with D:\db\my.ini, no basedir and datadir=files, the base
    // is D:\db and the data folder D:\db\files.
    ini.Basedir = resolveBase(ini.Path, base);
    if (!data.empty()) {
        std::string d = toOSPath(data);
        ini.Datadir = core::IsAbsPath(d) ? d : core::JoinPath(ini.Basedir, d);
    } else {
        ini.Datadir = core::JoinPath(ini.Basedir, "data");
        // Marks a data folder that was assumed, not read from the file.
        ini.Default = true;
    }
    out.Ini = std::move(ini);
    return out;
}

// ---- iPhone and iPad backups ----

namespace {

bool plistSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The text between open and close that follows key and white space, of 1 to
// maxChars characters none of which is "<"; the first place where all of
// that holds wins. A plain search: backups can hold megabytes of plist.
std::string plistValue(std::string_view text, std::string_view key, std::string_view open,
                       std::string_view close, size_t maxChars) {
    for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        size_t i = at + key.size();
        while (i < text.size() && plistSpace(text[i])) ++i;
        // i never exceeds the text's size, so substr cannot throw; near the end it returns a
        // shorter piece that compares unequal.
        if (text.substr(i, open.size()) != open) continue;
        size_t start = i + open.size();
        size_t end = text.find('<', start);
        if (end == std::string_view::npos || end == start) continue;
        if (text.substr(end, close.size()) != close) continue;
        std::string_view value = text.substr(start, end - start);
        size_t chars = 0;
        // Counts UTF-8 characters by leaving out continuation bytes: "é" is the two bytes C3 A9
        // and counts once.
        for (unsigned char c : value) chars += (c & 0xC0) != 0x80;
        if (chars > maxChars) continue;
        return std::string(value);
    }
    return {};
}

}  // namespace

PhoneBackupFacts phoneBackupFacts(std::string_view plist) {
    PhoneBackupFacts facts;
    facts.Device = plistValue(plist, "<key>Device Name</key>", "<string>", "</string>", 80);
    facts.Product = plistValue(plist, "<key>Product Type</key>", "<string>", "</string>", 40);
    std::string date = plistValue(plist, "<key>Last Backup Date</key>", "<date>", "</date>", 40);
    if (!date.empty()) {
        // A date that does not parse leaves LastBackup at its initial value.
        if (auto t = core::ParseRFC3339(date)) facts.LastBackup = *t;
    }
    return facts;
}

// ---- Chromium-family "Local State" ----

std::map<std::string, std::string> localStateNames(std::string_view text) {
    std::map<std::string, std::string> names;
    auto root = core::ParseJson(text);
    if (!root || !root->is_object()) return names;
    const core::Json* profile = core::Member(*root, "profile");
    const core::Json* cache = profile ? core::Member(*profile, "info_cache") : nullptr;
    if (!cache || !cache->is_object()) return names;
    for (const auto& [dir, info] : cache->items()) {
        std::string name;
        if (const core::Json* n = core::Member(info, "name"); n && n->is_string()) {
            name = n->get<std::string>();
        }
        // A profile without a text name is still listed, with an empty name.
        names[dir] = name;
    }
    return names;
}

// ---- Ollama manifests ----

std::optional<std::vector<std::string>> ollamaLayers(std::string_view text) {
    // nullopt means the manifest is malformed; an empty list means it is well formed but names no
    // layers.
    auto j = core::ParseJson(text);
    if (!j || !j->is_object()) return std::nullopt;
    std::vector<std::string> layers;
    auto digestOf = [](const core::Json& layer) -> std::optional<std::string> {
        if (!layer.is_object()) return std::nullopt;
        const core::Json* d = core::Member(layer, "digest");
        // A missing digest is not an error: it becomes an empty entry in the layers list, while a
        // config without one adds nothing.
        if (!d) return std::string();
        if (!d->is_string()) return std::nullopt;
        const core::Json* size = core::Member(layer, "size");
        // The size is only checked for its type: 1.5 or "12" rejects the whole manifest.
        if (size && !size->is_number_integer()) return std::nullopt;
        return d->get<std::string>();
    };
    if (const core::Json* list = core::Member(*j, "layers"); list && !list->is_null()) {
        if (!list->is_array()) return std::nullopt;
        for (const auto& layer : *list) {
            auto d = digestOf(layer);
            if (!d) return std::nullopt;
            layers.push_back(*d);
        }
    }
    if (const core::Json* config = core::Member(*j, "config"); config && !config->is_null()) {
        auto d = digestOf(*config);
        if (!d) return std::nullopt;
        if (!d->empty()) layers.push_back(*d);
    }
    return layers;
}

// ---- installed apps ----

std::string manifestDisplayName(std::string_view xml) {
    constexpr std::string_view open = "<DisplayName>";
    constexpr std::string_view close = "</DisplayName>";
    for (size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
        size_t start = at + open.size();
        size_t end = xml.find('<', start);
        // With no "<" left, no later element could be closed either.
        if (end == std::string_view::npos) break;
        if (end > start && xml.substr(end, close.size()) == close) {
            return std::string(xml.substr(start, end - start));
        }
    }
    return {};
}

namespace {

// "CN=Example, O=Org" gives "Example"; text without "CN=" is returned whole.
std::string storePublisher(std::string_view publisher) {
    size_t cn = publisher.find("CN=");
    if (cn == std::string_view::npos) return std::string(publisher);
    std::string_view rest = publisher.substr(cn + 3);
    return std::string(rest.substr(0, rest.find(',')));
}

// A missing or null member is an empty text. ok is only ever cleared, so one flag can gather the
// outcome of several calls.
std::string textMember(const core::Json& rec, std::string_view key, bool& ok) {
    const core::Json* v = core::Member(rec, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) {
        ok = false;
        return {};
    }
    return v->get<std::string>();
}

std::optional<AppEntry> storeEntry(const core::Json& rec, const ManifestReader& readManifest) {
    if (!rec.is_object()) return std::nullopt;
    bool ok = true;
    std::string name = textMember(rec, "Name", ok);
    std::string fullName = textMember(rec, "PackageFullName", ok);
    std::string family = textMember(rec, "PackageFamilyName", ok);
    std::string version = textMember(rec, "Version", ok);
    std::string location = textMember(rec, "InstallLocation", ok);
    std::string publisher = textMember(rec, "Publisher", ok);
    // Checked before the manifest is read, so a rejected record costs no call to readManifest.
    if (!ok) return std::nullopt;
    AppEntry e;
    e.Name = name;
    if (!location.empty()) {
        if (auto xml = readManifest(location)) {
            std::string shown = manifestDisplayName(*xml);
            // An "ms-resource" name refers to a string in the package's resources and is no
            // readable text, so the record's own name stays.
            if (!shown.empty() && !shown.starts_with("ms-resource")) e.Name = shown;
        }
    }
    e.Version = version;
    e.Publisher = storePublisher(publisher);
    e.Location = location;
    e.FullName = fullName;
    e.Family = family;
    e.Kind = "store";
    return e;
}

}  // namespace

std::vector<AppEntry> storeAppsFromJson(std::string_view json, const ManifestReader& readManifest) {
    if (json.empty()) return {};
    auto parsed = core::ParseJson(json);
    if (!parsed) return {};
    std::vector<AppEntry> out;
    auto add = [&](const core::Json& rec) {
        auto e = storeEntry(rec, readManifest);
        if (e) out.push_back(std::move(*e));
        // Moving the entry out leaves the optional engaged, so this still reports whether the
        // record was accepted.
        return e.has_value();
    };
    if (json.front() == '{') {
        add(*parsed);
    } else if (parsed->is_array()) {
        for (const auto& rec : *parsed) {
            // The first rejected record ends the list; the entries before it are kept.
            if (!add(rec)) break;
        }
    }
    return out;
}

}  // namespace modules
