/*
 * Fetches a signed description of a release and the setup program it names. Check downloads the
 * manifest, parses it and lets Verify test its signature; Newer lets a caller compare versions.
 * Download then streams the program into a ".part" file, compares its hash with the manifest,
 * renames it and hashes it again through a handle that stays open in the result. Download does not
 * look at the signature itself, so it must be given a manifest that passed Verify. The address and
 * key come from build macros unless the shared, locked test feed overrides them.
 */
#include "update/update.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "core/base64.h"
#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/crypto.h"
#include "platform/http.h"

#ifndef VQ_UPDATE_BASE_URL
// A base address without a slash at its end, since manifestFromBase adds "/update/latest.json".
#define VQ_UPDATE_BASE_URL ""
#endif
#ifndef VQ_UPDATE_PUBLIC_KEY
// Base64 text that must decode to exactly 32 bytes, or Verify refuses every manifest.
#define VQ_UPDATE_PUBLIC_KEY ""
#endif
#ifndef VQ_PRODUCT_URL
#define VQ_PRODUCT_URL ""
#endif
#ifndef VQ_USAGE_URL
#define VQ_USAGE_URL ""
#endif

namespace update {

namespace {

// The first bytes of what is signed, line break included. The signing side must use the same text;
// changing it here makes existing signatures fail.
constexpr std::string_view kPayloadHead = "velmarind-update-v1\n";
// The check moves only a small text, the download a whole program, hence the very different
// limits.
constexpr auto kCheckLimit = std::chrono::seconds(30);
constexpr auto kDownloadLimit = std::chrono::minutes(30);

// An override that is not set falls back to the built-in value. One set to an empty string counts
// as set, and makes Configured false.
struct feed {
    std::mutex mu;
    std::optional<std::string> manifest;
    std::optional<std::string> key;
};
feed& testFeed() {
    static feed f;
    return f;
}

const core::Error& errNotConfigured() {
    static const core::Error e = core::Error::New("updates are not configured in this build");
    return e;
}

const core::Error& errFailedVerification() {
    static const core::Error e =
        core::Error::New("downloaded file failed verification \u2014 not installing it");
    return e;
}

// An empty base stays empty instead of becoming a bare path, so that Configured can tell that no
// address was given.
std::string manifestFromBase(std::string_view base) {
    if (base.empty()) return "";
    return std::string(base) + "/update/latest.json";
}

// The scheme of a URL ("https"), lower-cased; empty when it has none.
std::string scheme(std::string_view url) {
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return "";
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && !(i > 0 && other)) return "";
    }
    return core::ToLower(url.substr(0, colon));
}

// The number of one dotted part: 0 unless it is plain decimal digits.
uint64_t partValue(std::string_view p) {
    if (p.empty()) return 0;
    uint64_t v = 0;
    for (char c : p) {
        // One odd character makes the whole part 0: "3b" reads as 0, not as 3.
        if (c < '0' || c > '9') return 0;
        uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
        if (next < v) return 0;
        v = next;
    }
    return v;
}

// Drops one leading "v" in lower case, so "v1.2.10" gives 1, 2 and 10.
std::vector<uint64_t> versionParts(std::string_view v) {
    if (v.starts_with('v')) v.remove_prefix(1);
    std::vector<uint64_t> out;
    for (const auto& p : core::Split(v, ".")) out.push_back(partValue(p));
    return out;
}

std::string hexOf(platform::Hasher& h) {
    return platform::HexLower(h.Sum());
}

// The file at path, held open (see SetupProgram), when its bytes read
// through the handle that holds it hash to want; errFailedVerification
// when they do not, or why the file could not be held and read.
core::Result<SetupProgram> holdIfMatching(const std::string& path, const std::string& want) {
    // Hashing goes through the same handle that is then handed to the caller, so the bytes checked
    // and the file held are the same one. Opening the path a second time would lose that link.
    auto held = platform::BigFile::OpenHeld(path);
    if (!held) return core::Fail(held.error());
    auto sum = platform::Sha256Rest(*held);
    if (!sum) return core::Fail(sum.error());
    // Compared as exact text, so callers pass want in lower case.
    if (*sum != want) return core::Fail(errFailedVerification());
    return SetupProgram{path, std::move(*held)};
}

// Errors are dropped on purpose, as a file that is already gone needs no report.
void removeFile(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(core::PathFromUtf8(path), ec);
}

// Streams the reply's body into part, hashing it; the hash's hex text.
core::Result<std::string> receive(platform::HttpReply& reply, const std::string& part,
                                  const Manifest& m, const std::function<void(int64_t)>& progress) {
    // A part file left from an earlier try is emptied; downloads start again from the first byte.
    std::ofstream out(core::PathFromUtf8(part), std::ios::binary | std::ios::trunc);
    if (!out) return core::Fail("cannot create " + part);
    auto h = platform::Hasher::New(platform::HashAlgo::Sha256);
    if (!h) return core::Fail(h.error());
    std::vector<char> buf(kPiece);
    int64_t total = 0;
    while (true) {
        auto n = reply.Read(buf.data(), buf.size());
        // The returns from this loop leave the part file on disk; Download removes it.
        if (!n) return core::Fail(n.error());
        if (*n == 0) break;
        out.write(buf.data(), static_cast<std::streamsize>(*n));
        if (!out) return core::Fail("writing " + part + " failed");
        h->Write(std::string_view(buf.data(), *n));
        total += static_cast<int64_t>(*n);
        if (progress) progress(total);
        // Stops a reply that runs past its announced size before it can fill the disk. With a size
        // of 1000, a total of 1001 ends it; a size of 0 turns the test off. A reply that is too
        // short is caught by the hash instead.
        if (m.Size > 0 && total > m.Size) return core::Fail("download is larger than announced");
    }
    // Closing writes out what is still buffered, so a full disk may show up only here. The stream
    // is therefore tested once more.
    out.close();
    if (!out) return core::Fail("writing " + part + " failed");
    return hexOf(*h);
}

}  // namespace

bool HttpsURL(std::string_view url) {
    if (scheme(url) != "https") return false;
    for (char c : url) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
        // be refused as control characters.
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;
    }
    // Skips the six characters of "https:", which the scheme test has shown to be there, whatever
    // their case.
    std::string_view rest = url.substr(6);
    if (!rest.starts_with("//")) return false;
    rest.remove_prefix(2);
    return !rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#';
}

std::string ManifestURL() {
    auto& f = testFeed();
    std::lock_guard lock(f.mu);
    // Returns a copy made under the lock, so a later SetFeedForTests cannot change it in the
    // caller's hands.
    if (f.manifest) return *f.manifest;
    return manifestFromBase(VQ_UPDATE_BASE_URL);
}

std::string PublicKey() {
    auto& f = testFeed();
    std::lock_guard lock(f.mu);
    if (f.key) return *f.key;
    return VQ_UPDATE_PUBLIC_KEY;
}

std::string UserAgent() {
    return std::string("Velmarind/") + VQ_VERSION + " (Windows; +" + VQ_PRODUCT_URL + ")";
}

bool Configured() {
    return !ManifestURL().empty() && !PublicKey().empty();
}

std::string UsageURLOverride() {
    return VQ_USAGE_URL;
}

// Replaces both overrides at once; passing nothing for one brings its built-in value back.
void SetFeedForTests(std::optional<std::string> manifestURL, std::optional<std::string> publicKey) {
    auto& f = testFeed();
    std::lock_guard lock(f.mu);
    f.manifest = std::move(manifestURL);
    f.key = std::move(publicKey);
}

core::Status FromJson(const core::Json& j, Manifest& m) {
    if (!j.is_object()) return core::Fail("expected an object");
    // Only the first pair spells out its type; the braces after it are converted to that same
    // type.
    for (auto [name, field] : {std::pair{"version", &m.Version},
                               {"url", &m.URL},
                               {"sha256", &m.SHA256},
                               {"notes", &m.Notes},
                               {"published", &m.Published},
                               {"sig", &m.Sig}}) {
        if (auto st = core::ReadMember(j, name, *field); !st) return st;
    }
    return core::ReadMember(j, "size", m.Size);
}

// Version, URL, checksum and size, one per line in this order, with no line break after the size.
// The checksum is lower-cased, so its letter case does not affect the signature. Notes and
// Published are not part of the payload.
std::string SignedPayload(const Manifest& m) {
    std::string out(kPayloadHead);
    out += m.Version;
    out += '\n';
    out += m.URL;
    out += '\n';
    out += core::ToLower(m.SHA256);
    out += '\n';
    out += std::to_string(m.Size);
    return out;
}

// Tests the signature before the fields, so the messages about the address and the checksum appear
// only for a manifest that was really signed.
core::Status Verify(const Manifest& m, std::string_view publicKey) {
    auto key = core::Base64Decode(publicKey);
    if (!key || key->size() != 32) return core::Fail("update key is not configured correctly");
    auto sig = core::Base64Decode(m.Sig);
    if (!sig || !platform::Ed25519Verify(*key, SignedPayload(m), *sig)) {
        return core::Fail("update manifest signature is invalid");
    }
    if (!HttpsURL(m.URL)) return core::Fail("update download must use https");
    // A SHA-256 hash is 32 bytes, hence 64 hex digits. Only the length is tested; other characters
    // would simply never match a computed hash.
    if (m.SHA256.size() != 64) return core::Fail("update manifest has no valid checksum");
    return core::Ok();
}

// Compares part by part as numbers, so "1.10" is newer than "1.9". Missing parts count as 0, which
// makes "1.2" and "1.2.0" equal, and equal versions are not newer.
bool Newer(std::string_view a, std::string_view b) {
    auto pa = versionParts(a), pb = versionParts(b);
    size_t n = std::max(pa.size(), pb.size());
    for (size_t i = 0; i < n; ++i) {
        uint64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

// Returns the manifest whatever version it names; comparing it with the running one is up to the
// caller. Failures to connect, to read and to parse each get their own wording around the cause.
core::Result<Manifest> Check(const core::Context& ctx) {
    if (!Configured()) return core::Fail(errNotConfigured());
    platform::HttpRequest req;
    req.URL = ManifestURL();
    req.Headers = {{"Accept", "application/json"}, {"User-Agent", UserAgent()}};
    req.Timeout = kCheckLimit;
    auto reply = platform::HttpSend(ctx, req);
    if (!reply) return core::Fail(core::Error::Wrap("couldn't check for updates", reply.error()));
    if ((*reply)->Status() != 200) {
        return core::Fail(core::Format("update server replied %d", (*reply)->Status()));
    }
    // The limit keeps a wrong or endless reply from filling memory.
    auto body = platform::HttpReadAll(**reply, kMaxManifest);
    if (!body) return core::Fail(core::Error::Wrap("couldn't check for updates", body.error()));
    Manifest m;
    auto parsed = core::ParseJson(*body);
    if (!parsed) return core::Fail(core::Error::Wrap("bad update manifest", parsed.error()));
    if (auto st = FromJson(*parsed, m); !st) {
        return core::Fail(core::Error::Wrap("bad update manifest", st.error()));
    }
    if (auto st = Verify(m, PublicKey()); !st) return core::Fail(st.error());
    return m;
}

// Characters other than letters, digits, "." and "-" are dropped, so a version with slashes cannot
// lead out of the folder: "1.2/3" becomes "1.23".
std::string SetupFileName(std::string_view version) {
    std::string kept;
    for (char c : version) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-';
        if (ok) kept += c;
    }
    return "Velmarind-Setup-" + kept + ".exe";
}

core::Result<SetupProgram> Download(const core::Context& ctx, const Manifest& m,
                                    std::string_view folder,
                                    const std::function<void(int64_t)>& progress) {
    std::error_code ec;
    std::filesystem::create_directories(core::PathFromUtf8(folder), ec);
    if (ec) return core::Fail("cannot create " + std::string(folder) + ": " + ec.message());
    std::string target = core::JoinPath(folder, SetupFileName(m.Version));
    std::string want = core::ToLower(m.SHA256);
    // A setup program from an earlier download is used again if its hash still matches, without
    // asking the server. One that does not match, or cannot be held, is deleted and fetched anew.
    if (std::filesystem::exists(core::PathFromUtf8(target), ec)) {
        if (auto kept = holdIfMatching(target, want)) return std::move(*kept);
        removeFile(target);
    }

    platform::HttpRequest req;
    req.URL = m.URL;
    req.Headers = {{"User-Agent", UserAgent()}};
    req.Timeout = kDownloadLimit;
    auto reply = platform::HttpSend(ctx, req);
    if (!reply) return core::Fail(core::Error::Wrap("download failed", reply.error()));
    if ((*reply)->Status() != 200) {
        return core::Fail(core::Format("download failed (%d)", (*reply)->Status()));
    }
    // Written under another name so that the final name never stands for a half-finished download.
    std::string part = target + ".part";
    auto got = receive(**reply, part, m, progress);
    if (!got) {
        removeFile(part);
        return core::Fail(got.error());
    }
    // Tested before the rename, so a wrong file does not get the final name.
    if (*got != want) {
        removeFile(part);
        return core::Fail(errFailedVerification());
    }
    std::filesystem::rename(core::PathFromUtf8(part), core::PathFromUtf8(target), ec);
    if (ec) return core::Fail("cannot put " + target + " in place: " + ec.message());
    // What counts is the file in place, held from now until it is started.
    auto held = holdIfMatching(target, want);
    // The file was fine when it was received, but it could have changed or been locked around the
    // rename, so a failure here discards it too.
    if (!held) removeFile(target);
    return held;
}

}  // namespace update
