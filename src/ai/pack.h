// The AI pack: one signed list on the update server names the model server's
// runtime archive and the model file; the pack is downloaded on request into
// the data folder's "ai" folder (resumed where it stopped, each file checked
// against its size and SHA-256), the runtime unpacked into a staging folder
// that is swapped into place, and an install record written. A "wanted"
// marker keeps an unfinished request for the next start.
//
// The ai folder: "download" (files arriving, "<name>.part" until they
// match), "staging" (an install being built: "runtime" and "models"),
// "pack" (the installed pack, the same two folders), "installed.json",
// "wanted", and the answer cache of the sorting that uses the model.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "platform/http.h"

namespace ai {

// One file of the pack.
struct File {
    std::string Name;    // stored under this name; must pass safeName
    std::string URL;     // https
    std::string SHA256;  // 64 hexadecimal digits, any case
    int64_t Size = 0;    // exact length, 1 byte to kMaxFileSize
    bool Unzip = false;  // the runtime archive; otherwise a model file
};
core::Status FromJson(const core::Json& j, File& f);
core::Json ToJson(const File& f);

// The signed AI pack list.
struct Manifest {
    std::string Version;
    std::string Server;  // the model server inside the runtime, relative
    std::string Model;   // the name of the model's File
    std::vector<File> Files;
    std::string Published;  // not signed, not used
    std::string Sig;        // standard base64 of the Ed25519 signature

    // The sum of every file's size: the download the user is shown.
    int64_t Total() const;
    // The text the signature covers: "velmarind-aipack-v1", the version, the
    // server, the model, then per file its name, address, lower-case
    // checksum, size and "zip" or "file", each line ending in "\n".
    std::string SignedPayload() const;
    // The key, the signature, completeness, each file, then the runtime and
    // the model, in that order; the first failure is the error.
    core::Status Verify(std::string_view publicKey) const;
};
core::Status FromJson(const core::Json& j, Manifest& m);
core::Json ToJson(const Manifest& m);

// The install record, "installed.json".
struct Installed {
    std::string Version;
    std::string Server;  // full path of the model server executable
    std::string Model;   // full path of the model file
    int64_t Size = 0;    // the list's Total
    std::string Date;    // RFC 3339, local offset
};
core::Status FromJson(const core::Json& j, Installed& i);
core::Json ToJson(const Installed& i);

// Install progress: bytes of the whole pack so far, the pack's total, and
// the file being fetched.
using Progress = std::function<void(int64_t done, int64_t total, const std::string& name)>;

inline constexpr int64_t kMaxFileSize = 8LL << 30;
inline constexpr size_t kMaxList = 64 * 1024;
inline constexpr size_t kPiece = 256 * 1024;
inline constexpr int64_t kMaxRuntime = 2LL << 30;
inline constexpr auto kListLimit = std::chrono::seconds(30);

// The messages callers compare against.
const core::Error& ErrInstalling();     // "the AI pack is already being installed"
const core::Error& ErrNotConfigured();  // "this build has no AI pack configured"
const core::Error& ErrNotAvailable();   // "the AI pack is not available yet"

// The ai folder (not created).
std::string Dir();
// The list's address: VELMARIND_AI_MANIFEST, else the build's own, else the
// update server's feed address with "/update/latest.json" replaced by
// "/ai/pack.json"; empty when the build has none.
std::string manifestURL();
// The key that checks the list: VELMARIND_AI_TEST_KEY, honoured only with
// VELMARIND_HOME set and only in a build without an update key of its own;
// otherwise the update feed's key.
std::string publicKey();
// For tests: the build's own list address (nothing: none).
void SetManifestURLForTests(std::optional<std::string> url);

// One GET to the update server, with the program's User-Agent and, from an
// offset above 0, "Range: bytes=<from>-". No time limit but ctx's.
core::Result<std::unique_ptr<platform::HttpReply>> get(const core::Context& ctx,
                                                       std::string_view url, int64_t from);
// Fetches the list (30 s, at most 64 KiB) and verifies it.
core::Result<Manifest> FetchManifest(const core::Context& ctx);

// A file name that stays a plain file in one folder: not empty, "." or "..",
// none of / \ : * ? " < > |, no device name, shorter than 200 bytes.
bool safeName(std::string_view name);
// The model server's path inside runtime: server relative (no volume, no
// leading separator, no ":", no ".." part) and the joined path inside
// runtime; nothing otherwise.
std::optional<std::string> serverIn(std::string_view runtime, std::string_view server);

// The record when the pack is installed: "installed.json" reads, and its
// server and model exist and are not folders.
std::optional<Installed> Status();
// Fetches, checks and installs the pack; one install at a time (a second
// fails at once with ErrInstalling).
core::Result<Installed> Install(const core::Context& ctx, const Progress& progress);
// Stops the model server and deletes the whole ai folder; refused while an
// install runs, which would otherwise put the pack back.
core::Status Remove();
// The user asked for the pack: the "wanted" marker (failures ignored).
void MarkWanted();
// The marker is there and the pack is not installed.
bool Wanted();
// VELMARIND_FAKE_AI is exactly "1": the local AI is played by a fake, for
// tests, with no network, no pack and no model server.
bool fakeAI();

// ---- the steps of an install, for its tests and benchmarks ----

// The file's length and SHA-256 are f's; false when not (or missing), an
// error when it cannot be read.
core::Result<bool> fileMatches(std::string_view path, const File& f);
// The lower-case hexadecimal SHA-256 of the whole file.
core::Result<std::string> hashFile(std::string_view path);
// Downloads f to path through "<path>.part": resumed from a shorter ".part"
// with a Range request, started over when the server sends the whole file,
// deleted when too long or unmatched, kept after a broken transfer. got is
// told the bytes of the file so far at most every 200 ms and at the end.
core::Status download(const core::Context& ctx, const File& f, std::string_view path,
                      const std::function<void(int64_t got)>& got);
// Unpacks the archive into folder: names that would leave it are refused,
// links and devices skipped, at most kMaxRuntime bytes in all.
core::Status unzipTo(std::string_view archive, std::string_view folder);

}  // namespace ai
