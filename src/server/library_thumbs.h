// The pictures of the Library's thumbnail route: the cache file of a file,
// size and version, the shell's picture under a time limit, and scaling.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "platform/fileinfo.h"
#include "platform/thumbnail.h"

namespace server {

// The folder "thumbs" of the data folder.
std::string thumbDir();
// The cache file name of path at size for the file as facts describe it:
// the SHA-1 of "<norm path>|<size>|<mod nanos>|<length>|v2" in hex, ".jpg".
std::string thumbKey(std::string_view path, int size, const platform::FileInfo& facts);
// Below 64 becomes 160, above 1024 becomes 1024.
int clampThumbSize(int size);

// "thumbnail timed out"
const core::Error& ErrThumbTimedOut();
// At most this many thumbnail requests wait for a picture at once.
inline constexpr int kThumbWaiting = 2;
// At most this many shell workers live at once, those whose requests gave
// up on them included: a provider that hangs can hold no more threads.
inline constexpr int kThumbWorkers = 4;

// What a thumbnail request waits within: its context, its client (a client
// that has gone ends the wait as a cancelled context does) and one deadline
// for every step of the request: the time limit of the file's kind, 25 s
// for a PDF, else 8 s.
struct ThumbWait {
    core::Context ctx;
    std::function<bool()> gone;
    std::chrono::steady_clock::time_point deadline;
};
ThumbWait thumbWaitFor(const core::Context& ctx, std::function<bool()> gone, std::string_view path);

// The shell's thumbnail of path (or, when it has none, the fallback of the
// file's kind) within the wait. The deadline covers the wait for a slot
// too. One worker makes the picture of a cache key: a second request for
// the same key while it runs waits for that worker instead of starting
// another. A worker that outlives every wait runs on to its end, its
// answer dropped.
core::Result<platform::Image> thumbnailWithTimeout(const ThumbWait& wait, std::string_view path,
                                                   int size, const std::string& key);
// The shell's icon of path at size, on the same terms.
core::Result<platform::Image> iconWithTimeout(const ThumbWait& wait, std::string_view path,
                                              int size, const std::string& key);
// For tests: the two time limits (zero restores 8 s and 25 s).
void setThumbLimitsForTests(std::chrono::milliseconds other, std::chrono::milliseconds pdf);

// Scales a picture to fit size (never enlarging) by nearest sampling and
// lays it over white.
platform::Image fitImage(const platform::Image& src, int size);

}  // namespace server
