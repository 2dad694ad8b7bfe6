// The AI pack list: its JSON, the signed text, the checks in their order,
// where the list lives, the key that vouches for it, and its fetch.
#include <mutex>

#include "ai/pack.h"
#include "core/base64.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/crypto.h"
#include "platform/paths.h"
#include "update/update.h"

namespace ai {

namespace {

// The first line of the signed text. Changing it makes existing signatures fail.
constexpr std::string_view kPayloadHead = "velmarind-aipack-v1";
constexpr std::string_view kFeedSuffix = "/update/latest.json";
constexpr std::string_view kListSuffix = "/ai/pack.json";
constexpr size_t kMaxName = 200;

// The build's own list address (empty: none); tests may set another.
struct buildList {
    std::mutex mu;
    // No value and an empty one mean the same to manifestURL: the address is then derived from the
    // update feed.
    std::optional<std::string> url;
};
buildList& ownList() {
    static buildList b;
    return b;
}

// An unset variable and an empty one look alike to the callers, which only test for empty.
std::string envValue(std::string_view name) {
    return platform::Getenv(name).value_or("");
}

void line(std::string& out, std::string_view text) {
    out += text;
    out += '\n';
}

// The address is tested first and has its own message; the other faults share one that quotes the
// name. A hash must be 64 characters long, as SHA-256 in hex is.
core::Status checkFile(const File& f) {
    if (!update::HttpsURL(f.URL)) return core::Fail("AI pack files must download over https");
    bool valid = safeName(f.Name) && f.SHA256.size() == 64 && f.Size >= 1 && f.Size <= kMaxFileSize;
    if (!valid) return core::Fail("the AI pack entry " + core::Quote(f.Name) + " is not valid");
    return core::Ok();
}

// A path the list may give for the model server: relative, without a
// volume, a leading separator, a ":" or a "..", so it cannot lead out of
// the runtime folder it is joined to.
bool relativeInside(std::string_view server) {
    // The test for empty must come first, since front() needs a character. "bin\server.exe"
    // passes; "C:server.exe" and "..\server.exe" do not. ".." is refused anywhere, even within a
    // name such as "a..b.exe".
    return !server.empty() && core::VolumeNameLen(server) == 0 &&
           !core::IsPathSeparator(server.front()) && server.find(':') == std::string_view::npos &&
           server.find("..") == std::string_view::npos;
}

bool hasRuntimeAndModel(const Manifest& m) {
    // Both flags gather over the whole list, so the order of the files does not matter. The
    // model's name must match exactly, including case.
    bool model = false, runtime = false;
    for (const auto& f : m.Files) {
        model = model || f.Name == m.Model;
        runtime = runtime || f.Unzip;
    }
    return model && runtime;
}

}  // namespace

const core::Error& ErrInstalling() {
    // A static inside the function is built on the first call, once even with several threads, so
    // the reference stays valid for the callers.
    static const core::Error e = core::Error::New("the AI pack is already being installed");
    return e;
}

const core::Error& ErrNotConfigured() {
    static const core::Error e = core::Error::New("this build has no AI pack configured");
    return e;
}

const core::Error& ErrNotAvailable() {
    static const core::Error e = core::Error::New("the AI pack is not available yet");
    return e;
}

core::Status FromJson(const core::Json& j, File& f) {
    if (!j.is_object()) return core::Fail("expected an object");
    // The pairs point into f, so a failure halfway leaves the earlier fields already filled; the
    // caller should drop f then.
    for (auto [name, field] :
         {std::pair{"name", &f.Name}, {"url", &f.URL}, {"sha256", &f.SHA256}}) {
        if (auto st = core::ReadMember(j, name, *field); !st) return st;
    }
    if (auto st = core::ReadMember(j, "size", f.Size); !st) return st;
    return core::ReadMember(j, "unzip", f.Unzip);
}

core::Json ToJson(const File& f) {
    core::Json j = {{"name", f.Name}, {"url", f.URL}, {"sha256", f.SHA256}, {"size", f.Size}};
    // Written only when true, so a plain file's entry has no "unzip" member.
    if (f.Unzip) j["unzip"] = true;
    return j;
}

core::Status FromJson(const core::Json& j, Manifest& m) {
    if (!j.is_object()) return core::Fail("expected an object");
    for (auto [name, field] : {std::pair{"version", &m.Version},
                               {"server", &m.Server},
                               {"model", &m.Model},
                               {"published", &m.Published},
                               {"sig", &m.Sig}}) {
        if (auto st = core::ReadMember(j, name, *field); !st) return st;
    }
    return core::ReadMember(j, "files", m.Files);
}

core::Json ToJson(const Manifest& m) {
    core::Json files = core::Json::array();
    for (const auto& f : m.Files) files.push_back(ToJson(f));
    // "published" is added only when it is set, while "sig" is written even when empty.
    core::Json j = {{"version", m.Version},
                    {"server", m.Server},
                    {"model", m.Model},
                    {"files", std::move(files)}};
    if (!m.Published.empty()) j["published"] = m.Published;
    j["sig"] = m.Sig;
    return j;
}

int64_t Manifest::Total() const {
    int64_t total = 0;
    for (const auto& f : Files) total += f.Size;
    return total;
}

// The exact bytes the signature covers: four lines for the list, then five for each file in list
// order, each line ended by a newline. A list with two files gives 14 lines. Changing the order, a
// separator or a word such as "zip" makes existing signatures fail. Published is not part of the
// text.
std::string Manifest::SignedPayload() const {
    std::string out;
    for (std::string_view text : {kPayloadHead, std::string_view(Version), std::string_view(Server),
                                  std::string_view(Model)}) {
        line(out, text);
    }
    for (const auto& f : Files) {
        line(out, f.Name);
        line(out, f.URL);
        // Lower case here lets the list give the hash in either case under the same signature;
        // fileMatches compares it in lower case too.
        line(out, core::ToLower(f.SHA256));
        line(out, std::to_string(f.Size));
        line(out, f.Unzip ? "zip" : "file");
    }
    return out;
}

// The key comes first, then the signature, and only then the contents, so a list that is not
// signed is reported as such and not as incomplete.
core::Status Manifest::Verify(std::string_view publicKey) const {
    auto key = core::Base64Decode(publicKey);
    // An Ed25519 public key is 32 bytes; text that does not decode to that length counts as no
    // key.
    if (!key || key->size() != 32) {
        return core::Fail("this build has no key to check the AI pack with");
    }
    auto sig = core::Base64Decode(Sig);
    // The text is rebuilt from the parsed fields, so the spacing and key order of the JSON do not
    // affect the signature. A signature that is not base64 fails before it is used.
    if (!sig || !platform::Ed25519Verify(*key, SignedPayload(), *sig)) {
        return core::Fail("the AI pack list is not signed by Velmarind");
    }
    // Even a signed list names the model server only inside the runtime.
    bool complete = !Files.empty() && safeName(Model) && relativeInside(Server);
    if (!complete) return core::Fail("the AI pack list is incomplete");
    for (const auto& f : Files) {
        if (auto st = checkFile(f); !st) return st;
    }
    if (!hasRuntimeAndModel(*this)) {
        return core::Fail("the AI pack list needs the runtime and the model");
    }
    return core::Ok();
}

// The name must work as a single file name on Windows: no separators, wildcards, colon or device
// name such as NUL, and at most 199 bytes, since a length of 200 is already refused.
bool safeName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() >= kMaxName) return false;
    if (name.find_first_of("/\\:*?\"<>|") != std::string_view::npos) return false;
    return !core::IsDeviceName(name);
}

std::optional<std::string> serverIn(std::string_view runtime, std::string_view server) {
    if (!relativeInside(server)) return std::nullopt;
    std::string root = core::CleanPath(runtime);
    std::string path = core::JoinPath(root, server);
    // The separator belongs to the test: without it, a path in "C:\ai\runtime2" would count as
    // inside "C:\ai\runtime".
    if (!path.starts_with(root + "\\")) return std::nullopt;
    return path;
}

std::string Dir() {
    return core::JoinPath(platform::AppDirPath(), "ai");
}

void SetManifestURLForTests(std::optional<std::string> url) {
    std::lock_guard lock(ownList().mu);
    ownList().url = std::move(url);
}

// The first address found wins: the environment's, then the one set by a test, then one derived
// from the update feed. An empty result makes FetchManifest report ErrNotConfigured.
std::string manifestURL() {
    if (std::string env = envValue("VELMARIND_AI_MANIFEST"); !env.empty()) return env;
    {
        std::lock_guard lock(ownList().mu);
        // The address is copied out while the lock is held, so a later change cannot touch the
        // string the caller got.
        if (ownList().url && !ownList().url->empty()) return *ownList().url;
    }
    std::string feed = update::ManifestURL();
    if (!feed.ends_with(kFeedSuffix)) return "";
    // Only the ending changes: an address ending in "/update/latest.json" keeps what comes before
    // it and then ends in "/ai/pack.json".
    return feed.substr(0, feed.size() - kFeedSuffix.size()) + std::string(kListSuffix);
}

std::string publicKey() {
    std::string own = update::PublicKey();
    // A build with a key of its own never lets the environment choose
    // another: the list vouches for a program this one then runs.
    if (!own.empty()) return own;
    std::string test = envValue("VELMARIND_AI_TEST_KEY");
    // The test key counts only when VELMARIND_HOME is set as well. Otherwise the empty key is
    // returned, and Verify refuses the list for want of a key.
    if (!test.empty() && !envValue("VELMARIND_HOME").empty()) return test;
    return own;
}

core::Result<std::unique_ptr<platform::HttpReply>> get(const core::Context& ctx,
                                                       std::string_view url, int64_t from) {
    platform::HttpRequest req;
    req.URL = std::string(url);
    req.Headers = {{"User-Agent", update::UserAgent()}};
    // From 1000 the header reads "bytes=1000-", the rest of the file from that byte on. A server
    // may ignore it and send the whole file with status 200, so download looks at the status
    // before it appends.
    if (from > 0) req.Headers.emplace_back("Range", "bytes=" + std::to_string(from) + "-");
    return platform::HttpSend(ctx, req);
}

core::Result<Manifest> FetchManifest(const core::Context& ctx) {
    const std::string url = manifestURL();
    if (url.empty()) return core::Fail(ErrNotConfigured());
    auto [limited, cancel] = core::WithTimeout(ctx, kListLimit);
    // Cancels on every way out of the function. It is declared before reply and so destroyed after
    // it, which keeps the context live for as long as the reply exists.
    struct cancelOnExit {
        std::function<void()> fn;
        ~cancelOnExit() { fn(); }
    } done{cancel};
    auto reply = get(limited, url, 0);
    if (!reply) {
        return core::Fail(core::Error::Wrap("couldn't reach Velmarind's website", reply.error()));
    }
    int status = (*reply)->Status();
    // A 404 has its own error, so that a list not yet published does not read like a failing
    // website.
    if (status == 404) return core::Fail(ErrNotAvailable());
    if (status != 200) return core::Fail(core::Format("the website replied %d", status));
    // One byte past the limit tells a list that was cut from one that fits.
    auto body = platform::HttpReadAll(**reply, kMaxList + 1);
    if (!body) return core::Fail(core::Error::Wrap("bad AI pack list", body.error()));
    if (body->size() > kMaxList) {
        return core::Fail(core::Error::Wrap("bad AI pack list",
                                            core::Error::New("the list is larger than 64 KiB")));
    }
    auto parsed = core::ParseJson(*body);
    if (!parsed) return core::Fail(core::Error::Wrap("bad AI pack list", parsed.error()));
    Manifest m;
    if (auto st = FromJson(*parsed, m); !st) {
        return core::Fail(core::Error::Wrap("bad AI pack list", st.error()));
    }
    // The list leaves this function only once it is verified, so callers get no unchecked fields.
    // Verify's messages are complete sentences for the user and go out without the "bad AI pack
    // list" prefix.
    if (auto st = m.Verify(publicKey()); !st) return core::Fail(st.error());
    return m;
}

}  // namespace ai
