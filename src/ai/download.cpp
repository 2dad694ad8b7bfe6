// The pack's files arriving: a verified, resumable download of one file,
// and the runtime archive unpacked into a folder it cannot leave.
#include <filesystem>
#include <fstream>
#include <vector>

#include "ai/pack.h"
#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/bigfile.h"
#include "platform/zipread.h"

namespace ai {

namespace {

constexpr auto kProgressEvery = std::chrono::milliseconds(200);

void removeFile(std::string_view path) {
    std::error_code ec;
    std::filesystem::remove(core::PathFromUtf8(path), ec);
}

// The length of a regular file at path; nothing when there is none.
std::optional<int64_t> fileLength(std::string_view path) {
    std::error_code ec;
    auto p = core::PathFromUtf8(path);
    if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
    auto n = std::filesystem::file_size(p, ec);
    if (ec) return std::nullopt;
    return static_cast<int64_t>(n);
}

core::Error downloading(const File& f, const core::Error& cause) {
    return core::Error::Wrap("downloading " + f.Name, cause);
}

// Where a download starts: the length of a shorter ".part" to resume,
// else 0 with any other ".part" gone (one as long as the file would have
// been renamed had it matched).
int64_t resumeOffset(const File& f, const std::string& part) {
    auto have = fileLength(part);
    if (have && *have < f.Size) return *have;
    removeFile(part);
    return 0;
}

// Receives the body into the open ".part" from count on.
class receiver {
  public:
    receiver(const File& f, std::string part, int64_t count,
             const std::function<void(int64_t)>& got)
        : f_(f), part_(std::move(part)), count_(count), got_(got) {}

    core::Status run(platform::HttpReply& reply, std::ofstream& out) {
        std::vector<char> buf(kPiece);
        auto last = std::chrono::steady_clock::now();
        while (true) {
            auto n = reply.Read(buf.data(), buf.size());
            if (!n) return interrupted(out, n.error());
            if (*n == 0) break;
            count_ += static_cast<int64_t>(*n);
            if (count_ > f_.Size) {
                out.close();
                removeFile(part_);
                return core::Fail(f_.Name + " is bigger than expected");
            }
            out.write(buf.data(), static_cast<std::streamsize>(*n));
            if (!out) return core::Fail("writing " + part_ + " failed");
            if (auto now = std::chrono::steady_clock::now(); got_ && now - last > kProgressEvery) {
                got_(count_);
                last = now;
            }
        }
        // A body that ended early is a broken transfer as much as a reset.
        if (count_ < f_.Size) {
            return interrupted(out, core::Error::New("the connection ended before the file did"));
        }
        out.close();
        if (!out) return core::Fail("writing " + part_ + " failed");
        if (got_) got_(count_);
        return core::Ok();
    }

  private:
    // What arrived stays in the ".part" for the next attempt.
    core::Status interrupted(std::ofstream& out, const core::Error& cause) {
        out.close();
        return core::Fail(core::Error::WithCause(
            "downloading " + f_.Name + ": " + cause.Message() + " (it will continue next time)",
            cause));
    }

    const File& f_;
    std::string part_;
    int64_t count_;
    const std::function<void(int64_t)>& got_;
};

// Where an archive entry goes: inside root, or nothing when its name climbs
// out of it. A ":" names a drive or a file's alternate stream, never a
// plain file of the runtime.
std::optional<std::string> entryTarget(const std::string& root, std::string_view name) {
    if (name.find(':') != std::string_view::npos) return std::nullopt;
    std::string target = core::JoinPath(root, core::ReplaceAll(name, "/", "\\"));
    if (!target.starts_with(root + "\\")) return std::nullopt;
    return target;
}

// Copies entry i into target: at most its declared size plus one byte, so
// that the reader's own size and checksum tests catch a longer entry.
core::Status copyEntry(platform::ZipReader& zip, size_t i, const std::string& target) {
    std::error_code ec;
    std::filesystem::create_directories(core::PathFromUtf8(core::DirName(target)), ec);
    if (ec) return core::Fail("cannot create the folder of " + target + ": " + ec.message());
    if (auto st = zip.OpenEntry(i); !st) return st;
    std::ofstream out(core::PathFromUtf8(target), std::ios::binary | std::ios::trunc);
    if (!out) return core::Fail("cannot create " + target);
    std::vector<char> buf(kPiece);
    uint64_t left = zip.Entries()[i].Size + 1;
    while (left > 0) {
        auto n = zip.Read(buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), left)));
        if (!n) return core::Fail(n.error());
        if (*n == 0) break;
        out.write(buf.data(), static_cast<std::streamsize>(*n));
        if (!out) return core::Fail("writing " + target + " failed");
        left -= *n;
    }
    if (auto st = zip.CloseEntry(); !st) return st;
    out.close();
    if (!out) return core::Fail("writing " + target + " failed");
    return core::Ok();
}

}  // namespace

core::Result<std::string> hashFile(std::string_view path) {
    auto file = platform::BigFile::OpenRead(path);
    if (!file) return core::Fail(file.error());
    return platform::Sha256Rest(*file);
}

core::Result<bool> fileMatches(std::string_view path, const File& f) {
    auto length = fileLength(path);
    if (!length || *length != f.Size) return false;
    auto sum = hashFile(path);
    if (!sum) return core::Fail(sum.error());
    return *sum == core::ToLower(f.SHA256);
}

core::Status download(const core::Context& ctx, const File& f, std::string_view path,
                      const std::function<void(int64_t got)>& got) {
    const std::string part = std::string(path) + ".part";
    int64_t offset = resumeOffset(f, part);
    auto reply = get(ctx, f.URL, offset);
    if (!reply) return core::Fail(downloading(f, reply.error()));
    int status = (*reply)->Status();
    bool resumed = status == 206 && offset > 0;
    if (!resumed) {
        // A 206 to a request from the start is no whole file either.
        if (status != 200) {
            return core::Fail(
                core::Format("downloading %s: the server replied %d", f.Name.c_str(), status));
        }
        offset = 0;
    }
    std::ofstream out(core::PathFromUtf8(part),
                      std::ios::binary | (resumed ? std::ios::app : std::ios::trunc));
    if (!out) return core::Fail("cannot create " + part);
    if (auto st = receiver(f, part, offset, got).run(**reply, out); !st) return st;
    auto matches = fileMatches(part, f);
    if (!matches) return core::Fail(matches.error());
    if (!*matches) {
        removeFile(part);
        return core::Fail(f.Name + " did not match its checksum; it was discarded");
    }
    std::error_code ec;
    std::filesystem::rename(core::PathFromUtf8(part), core::PathFromUtf8(path), ec);
    if (ec) return core::Fail("cannot put " + std::string(path) + " in place: " + ec.message());
    return core::Ok();
}

core::Status unzipTo(std::string_view archive, std::string_view folder) {
    auto zip = platform::ZipReader::Open(archive);
    if (!zip) return core::Fail(zip.error());
    std::error_code ec;
    auto abs = std::filesystem::absolute(core::PathFromUtf8(folder), ec);
    const std::string root = core::CleanPath(ec ? std::string(folder) : core::PathToUtf8(abs));
    uint64_t total = 0;
    const auto& entries = zip->Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        auto target = entryTarget(root, e.Name);
        if (!target) return core::Fail("bad path in the archive: " + e.Name);
        if (e.Kind == platform::ZipKind::Folder) {
            std::filesystem::create_directories(core::PathFromUtf8(*target), ec);
            if (ec) return core::Fail("cannot create " + *target + ": " + ec.message());
            continue;
        }
        // A link or a device in the archive is no part of a runtime.
        if (e.Kind != platform::ZipKind::File) continue;
        total += e.Size;
        if (total > static_cast<uint64_t>(kMaxRuntime)) {
            return core::Fail("the runtime archive is too big");
        }
        if (auto st = copyEntry(*zip, i, *target); !st) return st;
    }
    return core::Ok();
}

}  // namespace ai
