// Velmarind's own updates from a signed feed: the update server's settings,
// the manifest and its Ed25519 signature, version order, the check, and the
// download of the setup program it names, hashed while it arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "platform/bigfile.h"

namespace update {

// ---- the update server's settings (build settings) ----

// The base address followed by "/update/latest.json"; empty when the build
// names no update server.
std::string ManifestURL();
// The feed's Ed25519 public key as standard base64 of its 32 bytes.
std::string PublicKey();
// "Velmarind/<version> (Windows; +<product address>)": every request to the
// update server sends it.
std::string UserAgent();
// Both the manifest address and the key are set.
bool Configured();
// A usage endpoint of the build's own that wins over the one under the
// update server; empty by default.
std::string UsageURLOverride();

// An https address with a host and nothing an address cannot hold (no
// blank or control character): what every file the update server lists
// must be downloaded from.
bool HttpsURL(std::string_view url);

// For tests: another manifest address and key in place of the build's
// (nothing puts the build's back).
void SetFeedForTests(std::optional<std::string> manifestURL, std::optional<std::string> publicKey);

// ---- the manifest ----

struct Manifest {
    std::string Version;
    std::string URL;
    std::string SHA256;
    int64_t Size = 0;       // 0 or less: not announced
    std::string Notes;      // not signed
    std::string Published;  // not signed, not used
    std::string Sig;        // standard base64 of the 64-byte signature
};
core::Status FromJson(const core::Json& j, Manifest& m);

// The signed text: "velmarind-update-v1\n", the version, the URL, the
// lower-cased checksum and the size, each but the last followed by "\n".
std::string SignedPayload(const Manifest& m);
// The key, the signature, https and the checksum's length, in that order.
// Errors: "update key is not configured correctly", "update manifest
// signature is invalid", "update download must use https", "update manifest
// has no valid checksum".
core::Status Verify(const Manifest& m, std::string_view publicKey);
// Whether version a is greater than b: one leading "v" dropped, dotted parts
// compared as numbers (anything else, and a missing part, counts as 0).
bool Newer(std::string_view a, std::string_view b);

// Fetches the manifest (30 s, at most 64 KiB read) and verifies it.
core::Result<Manifest> Check(const core::Context& ctx);

// The setup program's file name: "Velmarind-Setup-" + the version's ASCII
// letters, digits, "." and "-" + ".exe".
std::string SetupFileName(std::string_view version);

// A downloaded setup program whose bytes on disk matched the manifest's
// checksum, held open so that the program started is the program checked:
// until Held closes, others may read and run the file but not write,
// rename or delete it.
struct SetupProgram {
    std::string Path;
    platform::BigFile Held;
};
// Downloads the setup program into folder (a matching file already there is
// kept), through "<name>.part", hashing while it arrives; then hashes the
// file in place again through the handle that holds it. progress gets the
// bytes received so far after every read. Leaves no ".part" behind when it
// fails.
core::Result<SetupProgram> Download(const core::Context& ctx, const Manifest& m,
                                    std::string_view folder,
                                    const std::function<void(int64_t)>& progress);

// The piece size of a download.
inline constexpr size_t kPiece = 256 * 1024;
// The most of a manifest that is read.
inline constexpr size_t kMaxManifest = 65536;

}  // namespace update
