// The Library's file routes: thumbnails with their cache folder "thumbs",
// the stream of a file and its text head, opening a file with its app, and
// removing files as a job. Every route acts only on paths libraryKnows
// accepts.
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "http/content.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "modules/devservers.h"
#include "pictures/image.h"
#include "platform/bigfile.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"
#include "platform/remove.h"
#include "platform/shell.h"
#include "platform/thumbnail.h"
#include "server/doctext.h"
#include "server/library.h"
#include "server/library_thumbs.h"
#include "server/search.h"
#include "server/server.h"

namespace server {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kThumbCache = "private, max-age=3600";
constexpr std::string_view kHeadCache = "private, max-age=600";
constexpr std::string_view kTextSandbox = "sandbox; default-src 'none'";
constexpr size_t kHeadBytes = 2048;
constexpr size_t kMaxDelete = 2000;

// The extensions the file route streams, with their content types.
const std::map<std::string, std::string, std::less<>>& streamable() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {".mp4", "video/mp4"},
        {".m4v", "video/mp4"},
        {".webm", "video/webm"},
        {".mov", "video/quicktime"},
        {".mkv", "video/x-matroska"},
        {".mp3", "audio/mpeg"},
        {".m4a", "audio/mp4"},
        {".aac", "audio/aac"},
        {".wav", "audio/wav"},
        {".ogg", "audio/ogg"},
        {".opus", "audio/ogg"},
        {".flac", "audio/flac"},
        {".pdf", "application/pdf"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".png", "image/png"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".txt", "text/plain; charset=utf-8"},
        {".md", "text/plain; charset=utf-8"},
        {".csv", "text/plain; charset=utf-8"},
    };
    return table;
}

std::string hex(std::string_view raw) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool isPNG(std::string_view data) {
    return data.starts_with("\x89PNG");
}

// Reads a file through its own handle for a reply that may outlive the
// handler.
http::ContentReader fileReader(std::shared_ptr<platform::BigFile> file) {
    return [file](int64_t offset, int64_t length) -> core::Result<std::string> {
        std::string data(static_cast<size_t>(length), '\0');
        if (auto st = file->Seek(offset); !st) return core::Fail(st.error());
        size_t got = 0;
        while (got < data.size()) {
            auto n = file->Read(data.data() + got, data.size() - got);
            if (!n) return core::Fail(n.error());
            if (*n == 0) return core::Fail("the file changed");
            got += *n;
        }
        return data;
    };
}

// Answers bytes held in memory as a file reply with the source's time.
void replyBytes(Response& w, const Request& r, std::string bytes, core::Time modified) {
    auto held = std::make_shared<const std::string>(std::move(bytes));
    const char* name = isPNG(*held) ? "thumb.png" : "thumb.jpg";
    http::ContentReader read = [held](int64_t offset, int64_t length) -> core::Result<std::string> {
        return held->substr(size_t(offset), size_t(length));
    };
    if (!ServeContent(w, r, {name, modified, int64_t(held->size()), read})) {
        writePlain(w, 404, "file not found");
    }
}

// Writes a cache file whole: through a temporary name of this writer, then
// a rename; failures leave the final name as it was and are not reported.
void saveThumb(const std::string& file, std::string_view bytes) {
    static std::atomic<uint64_t> writer{0};
    const std::string dir = core::DirName(file);
    std::error_code ec;
    std::filesystem::create_directories(core::PathFromUtf8(dir), ec);
    const std::string tmp =
        core::Format("%s.%llu.tmp", file.c_str(), static_cast<unsigned long long>(++writer));
    if (!core::WriteFile(tmp, bytes)) {
        std::filesystem::remove(core::PathFromUtf8(tmp), ec);
        return;
    }
    std::filesystem::rename(core::PathFromUtf8(tmp), core::PathFromUtf8(file), ec);
    if (ec) std::filesystem::remove(core::PathFromUtf8(tmp), ec);
}

// "%s is reached through a link now. Update the index and try again"
core::Error errThroughLink(std::string_view path) {
    return core::Error::New(std::string(path) +
                            " is reached through a link now. Update the index and try again");
}

// Tells whether entries are reached through a link: one stands at the entry
// or at a folder above it, each read without following it. What it learns
// of a folder (a link above it or in its place, and where it really lies)
// it keeps, so a removal of many files of one folder looks at it once. A
// path that cannot be looked at is no link (a removal passes over what has
// gone).
class LinkCheck {
  public:
    bool Through(std::string_view path) {
        const folder& dir = folderOf(core::DirName(path), path);
        if (dir.linkAbove) return true;
        auto facts = platform::Lstat(path);
        if (!facts) return false;
        if (platform::IsReparse(&*facts)) return true;
        // A link that the system follows whatever an open asks (Wine's Unix
        // links to files) shows as a plain file: its entry, held without
        // following it, lies somewhere other than the place its path names.
        if (!dir.place) return false;
        auto pin = platform::EntryPin::Open(path);
        return pin &&
               !platform::SamePlace(pin->Final(), core::JoinPath(*dir.place, core::BaseName(path)));
    }

  private:
    struct folder {
        bool linkAbove = false;
        std::optional<std::string> place;  // nothing when it cannot be told
    };

    const folder& folderOf(const std::string& dir, std::string_view path) {
        auto it = folders_.find(dir);
        if (it != folders_.end()) return it->second;
        folder f;
        auto st = platform::NoLinkAbove(path);
        f.linkAbove = !st && st.error().Is(platform::ErrInvalidArgument());
        if (auto place = platform::ResolvedPath(dir); place && !place->empty()) f.place = *place;
        return folders_.emplace(dir, std::move(f)).first->second;
    }

    std::map<std::string, folder, std::less<>> folders_;
};

bool reachedThroughLink(std::string_view path) {
    return LinkCheck().Through(path);
}

// The facts of a Library file that the shell pictures or opens (an
// online-only one too: the shell does that without downloading it, and a
// file another program holds open is no obstacle), refused when a link
// stands at it or on the way to it.
core::Result<platform::FileInfo> libraryFacts(std::string_view path) {
    if (reachedThroughLink(path)) return core::Fail(errThroughLink(path));
    return platform::Lstat(path);
}

// The plain-text answer to a Library file that cannot be opened: a missing
// one is not found, a link, folder or online-only file is not available.
void writeUnopened(Response& w, const core::Error& err) {
    writePlain(w, 404, platform::IsNotExist(err) ? "file not found" : "not available");
}

void hLibraryThumb(Server& s, Response& w, const Request& r) {
    const std::string path = r.QueryValue("path");
    int size = 0;
    {
        const std::string text = r.QueryValue("size");
        std::from_chars(text.data(), text.data() + text.size(), size);
    }
    size = clampThumbSize(size);
    if (!core::IsAbsPath(path) || !libraryKnows(s, path)) {
        return writePlain(w, 404, "not in the library");
    }
    auto facts = libraryFacts(path);
    if (!facts || facts->IsDir) return writePlain(w, 404, "file not found");
    const std::string cache = core::JoinPath(thumbDir(), thumbKey(path, size, *facts));
    const core::Time modified = facts->ModTime;
    auto finish = [&](int status) {
        w.status = status;
        w.body.clear();
        w.Set("Cache-Control", std::string(kThumbCache));
    };
    if (auto kept = core::ReadFile(cache)) {
        if (kept->empty()) return finish(204);
        replyBytes(w, r, std::move(*kept), modified);
        w.Set("Cache-Control", std::string(kThumbCache));
        return;
    }
    // One time limit for the picture and the icon after it; a client that
    // leaves ends the wait.
    const ThumbWait wait = thumbWaitFor(
        s.Quit, [&r] { return r.ClientGone(); }, path);
    auto pic = thumbnailWithTimeout(wait, path, size, cache);
    const std::string ext = libExt(path);
    if (!pic && pic.error().Is(platform::ErrNoThumbnail()) && !libIsTextExt(ext) &&
        !officeExt(ext)) {
        auto icon = iconWithTimeout(wait, path, std::min(size, 256), cache);
        if (icon) {
            if (auto png = pictures::simEncodePng({icon->W, icon->H, 4, std::move(icon->Pix)})) {
                saveThumb(cache, *png);
                replyBytes(w, r, std::move(*png), modified);
                w.Set("Cache-Control", std::string(kThumbCache));
                return;
            }
        } else if (icon.error().Is(ErrThumbTimedOut()) || icon.error().Is(core::ErrCanceled())) {
            // Like a thumbnail that timed out: the next request tries again.
            return finish(204);
        }
    }
    if (!pic) {
        if (pic.error().Is(platform::ErrNoThumbnail())) saveThumb(cache, "");
        return finish(204);
    }
    platform::Image fitted = fitImage(*pic, size);
    auto jpeg = pictures::simEncodeJpeg({fitted.W, fitted.H, 4, std::move(fitted.Pix)}, 80);
    if (!jpeg) return finish(204);
    saveThumb(cache, *jpeg);
    replyBytes(w, r, std::move(*jpeg), modified);
    w.Set("Cache-Control", std::string(kThumbCache));
}

void libraryHead(Server& s, Response& w, const std::string& path) {
    const std::string ext = libExt(path);
    if (!core::IsAbsPath(path) || !(libIsTextExt(ext) || officeExt(ext)) ||
        !libraryKnows(s, path)) {
        return writePlain(w, 404, "not available");
    }
    auto file = openLibraryFile(path);
    if (!file) return writeUnopened(w, file.error());
    std::string text;
    if (officeExt(ext)) {
        text = officeText(std::move(*file), path, kHeadBytes);
    } else {
        text.resize(kHeadBytes);
        size_t got = 0;
        while (got < text.size()) {
            auto n = file->Read(text.data() + got, text.size() - got);
            if (!n || *n == 0) break;
            got += *n;
        }
        text.resize(got);
        if (text.find('\0') != std::string::npos) text.clear();
    }
    w.status = 200;
    w.Set("Content-Type", "text/plain; charset=utf-8");
    w.Set("X-Content-Type-Options", "nosniff");
    w.Set("Content-Security-Policy", std::string(kTextSandbox));
    w.Set("Cache-Control", std::string(kHeadCache));
    w.body = std::move(text);
}

void hLibraryFile(Server& s, Response& w, const Request& r) {
    const std::string path = r.QueryValue("path");
    if (r.QueryValue("head") == "1") return libraryHead(s, w, path);
    auto type = streamable().find(libExt(path));
    if (!core::IsAbsPath(path) || type == streamable().end() || !libraryKnows(s, path)) {
        return writePlain(w, 404, "not available");
    }
    auto opened = openLibraryFile(path);
    if (!opened) return writeUnopened(w, opened.error());
    auto file = std::make_shared<platform::BigFile>(std::move(*opened));
    auto facts = file->Facts();
    if (!facts || facts->IsDir) return writePlain(w, 404, "file not found");
    http::Content c{core::BaseName(path), facts->ModTime, facts->Size, fileReader(file), true};
    c.type = type->second;
    if (!ServeContent(w, r, c)) return writePlain(w, 404, "file not found");
    if (type->second.starts_with("text/")) {
        w.Set("Content-Security-Policy", std::string(kTextSandbox));
    }
    w.Set("X-Content-Type-Options", "nosniff");
}

core::Result<core::Json> hLibraryOpen(Server& s, const Request& r) {
    PathBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    if (!core::IsAbsPath(b.Path) || !libraryKnows(s, b.Path)) {
        return core::Fail("this file is not in the Library");
    }
    if (!LibraryCanOpen(b.Path)) {
        return core::Fail("Velmarind only opens documents, photos, videos and music");
    }
    auto facts = libraryFacts(b.Path);
    if (!facts || facts->IsDir) return core::Fail("file not found");
    if (auto st = platform::OpenURL(b.Path); !st) return core::Fail(st.error());
    return core::Json{{"ok", true}};
}

struct DeleteBody {
    std::vector<std::string> Paths;
    std::string Mode;
};
core::Status FromJson(const core::Json& j, DeleteBody& b) {
    if (auto st = core::ReadMember(j, "paths", b.Paths); !st) return st;
    return core::ReadMember(j, "mode", b.Mode);
}

// The last look before a file is removed: a link swapped in since the
// request was accepted is refused as it was then.
core::Status linkFree(const modules::Item& item) {
    if (reachedThroughLink(item.Path)) return core::Fail(errThroughLink(item.Path));
    return core::Ok();
}

core::Result<core::Json> hLibraryDelete(Server& s, const Request& r) {
    DeleteBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    if (b.Paths.empty()) return core::Fail("nothing selected");
    if (b.Paths.size() > kMaxDelete) return core::Fail("select fewer than 2000 files at a time");
    search::IndexPtr x = searchStore().Get();
    std::vector<modules::Item> items;
    items.reserve(b.Paths.size());
    LinkCheck links;
    for (const auto& p : b.Paths) {
        if (!core::IsAbsPath(p)) return core::Fail(p + " is not a full path");
        if (!(x && x->Has(p)) && !libraryKnows(s, p)) {
            return core::Fail(p + " is not in the file index. Update the index and try again");
        }
        if (auto st = s.Guard()->Check(p); !st) return core::Fail(st.error());
        if (links.Through(p)) return core::Fail(errThroughLink(p));
        modules::Item item = modules::NewItem({.Module = "library", .Path = p});
        if (auto facts = platform::Lstat(p)) {
            if (facts->IsDir) return core::Fail(p + " is a folder. The Library removes files only");
            item.Size = facts->Size;
        }
        item.Actions = {"delete"};
        item.Recycle = true;
        items.push_back(std::move(item));
    }
    const std::string mode = b.Mode == "permanent" ? "permanent" : "recycle";
    const std::string title =
        core::Format("Library: remove %d file(s)", static_cast<int>(items.size()));
    auto job = s.Jobs().Start(
        "action:library:delete", title,
        [&s, items = std::move(items), mode](const core::Context& ctx,
                                             jobs::Job& j) -> jobs::Outcome {
            auto turn = s.takeTurn(ctx, j);
            if (!turn) return jobs::Outcome(turn.error());
            modules::ActionOutcome out =
                modules::DeleteItemsChecked(ctx, j, *s.Guard(), items, mode, linkFree);
            if (out.Result && !out.Result->Paths.empty()) {
                searchStore().Forget(out.Result->Paths);
                std::vector<std::string> kept;
                s.Reports().ForEach([&](const std::string& module, const modules::Report&) {
                    kept.push_back(module);
                });
                for (const auto& module : kept) s.dropItems(module, "delete", out.Result->Paths);
            }
            return jobs::Outcome(std::any(out.Result), out.Err);
        });
    return jobReply(job);
}

const bool registered = RegisterRoutes({
                            {"/api/library/open", Methods::PostOnly, hLibraryOpen},
                            {"/api/library/delete", Methods::PostOnly, hLibraryDelete},
                        }) &&
                        RegisterRawRoute("/api/library/thumb", hLibraryThumb) &&
                        RegisterRawRoute("/api/library/file", hLibraryFile);

}  // namespace

core::Result<platform::BigFile> openLibraryFile(std::string_view path) {
    // Opened first: while the handle is open no folder above the file can be
    // renamed, so the folders looked at next stay the ones it lies in.
    auto file = platform::BigFile::OpenRegular(path);
    if (!file) return core::Fail(file.error());
    if (auto st = platform::NoLinkAbove(path); !st) return core::Fail(st.error());
    return file;
}

std::string thumbDir() {
    return core::JoinPath(platform::AppDir(), "thumbs");
}

std::string thumbKey(std::string_view path, int size, const platform::FileInfo& facts) {
    const std::string text = core::Format("%s|%d|%lld|%lld|v2", fsx::Norm(path).c_str(), size,
                                          static_cast<long long>(core::UnixNanos(facts.ModTime)),
                                          static_cast<long long>(facts.Size));
    return hex(platform::Sha1(text)) + ".jpg";
}

int clampThumbSize(int size) {
    if (size < 64) return 160;
    if (size > 1024) return 1024;
    return size;
}

platform::Image fitImage(const platform::Image& src, int size) {
    const int w = src.W, h = src.H;
    int nw = w, nh = h;
    if (w >= h) {
        if (w > size) {
            nw = size;
            nh = static_cast<int>(int64_t(h) * size / w);
        }
    } else if (h > size) {
        nh = size;
        nw = static_cast<int>(int64_t(w) * size / h);
    }
    nw = std::max(nw, 1);
    nh = std::max(nh, 1);
    platform::Image out{nw, nh, std::vector<uint8_t>(size_t(nw) * size_t(nh) * 4)};
    for (int y = 0; y < nh; ++y) {
        const int sy = static_cast<int>(int64_t(y) * h / nh);
        for (int x = 0; x < nw; ++x) {
            const int sx = static_cast<int>(int64_t(x) * w / nw);
            const uint8_t* p = src.Pix.data() + (size_t(sy) * size_t(w) + size_t(sx)) * 4;
            uint8_t* q = out.Pix.data() + (size_t(y) * size_t(nw) + size_t(x)) * 4;
            const unsigned a = p[3];
            for (int c = 0; c < 3; ++c)
                q[c] = static_cast<uint8_t>((p[c] * a + 255 * (255 - a)) / 255);
            q[3] = 255;
        }
    }
    return out;
}

}  // namespace server
