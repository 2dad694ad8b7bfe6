// Watching a folder tree for changes: the full paths of files and folders
// created, removed, renamed or written anywhere below a root, in batches, as
// the system reports them. What happened to a path is not said; the caller
// looks at the path itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace platform {

// Called with (paths, false) for a batch, or (no paths, true) when the
// system lost changes.
using WatchFunc = std::function<void(const std::vector<std::string>& paths, bool overflow)>;

// The bytes of one watcher's read buffer.
inline constexpr size_t kWatchBufferBytes = 262'144;

// Blocks until ctx ends (then no error) or the watch fails (the system's
// error; a root that cannot be opened fails at once, with nothing called).
// fn runs on the calling thread between two reads.
core::Status WatchTree(const core::Context& ctx, std::string_view root, const WatchFunc& fn);

// The full paths named by the change records in buf (as the system writes
// them: the next record's offset, the action, the name's byte length and the
// UTF-16 name relative to root), each joined to root, in order. A record
// that runs past the end of buf ends the walk.
std::vector<std::string> ChangedPaths(std::string_view root, std::span<const std::byte> buf);

// One read of change records into buf: the number of bytes written (0 when
// the system lost changes), or the failure.
using ChangeReader = std::function<core::Result<uint32_t>(std::span<std::byte> buf)>;

// The watch loop over any reader: reads until ctx ends or a read fails while
// ctx is live; a read of 0 bytes is reported as lost changes.
core::Status WatchLoop(const core::Context& ctx, std::string_view root, std::span<std::byte> buf,
                       const ChangeReader& read, const WatchFunc& fn);

}  // namespace platform
