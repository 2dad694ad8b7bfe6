// The standard reply of a file's content: whole or by a byte range, with
// conditional requests answered from its modification time, and the content
// type taken from the name's extension, else from the first bytes. Nothing
// here sees a socket or a file: the caller hands in a reader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/timeutil.h"
#include "http/request.h"

namespace http {

// Reads exactly length bytes of the content at offset, or fails (the content
// changed or cannot be read).
using ContentReader = std::function<core::Result<std::string>(int64_t offset, int64_t length)>;

struct Content {
    std::string_view name;  // the base name the type is taken from
    core::Time modified;    // the zero time when unknown: no Last-Modified, no conditions
    int64_t size = 0;
    ContentReader read;
    // The reader owns what it reads from and may run after the handler
    // returns: a body above kInlineBody is then written by the front in
    // pieces instead of being read whole first.
    bool streamed = false;
    // The content type to state; empty: taken from the name or the bytes.
    std::string type;
};

// The largest body read whole into a reply of streamed content.
inline constexpr int64_t kInlineBody = 1 << 20;

// Sets w's body to these parts one after another: as one string up to
// kInlineBody, else streamed from the shared parts without copying them
// (through bodyView).
void SetBodyParts(Response& w, std::vector<std::shared_ptr<const std::string>> parts);

// The type of a reply by the name's extension, else by the first bytes of
// the content (pictures only), else "application/octet-stream".
std::string ContentTypeOf(std::string_view name, std::string_view head);

// Writes the reply of r for the content over w, whose other headers (a
// Cache-Control, say) the caller has set:
// - Last-Modified is the modification time in whole seconds;
// - If-Unmodified-Since earlier than that time gives 412; If-None-Match "*",
//   or If-Modified-Since not earlier than it, gives 304 with no body to a GET
//   or HEAD (a request with If-None-Match is judged by that alone);
// - a GET with one satisfiable range of bytes ("a-b", "a-", "-n") gets 206
//   and Content-Range; a malformed or unsatisfiable one gets 416 with
//   "Content-Range: bytes */<size>"; several satisfiable ranges (at most 32,
//   16 MiB in all) get 206 as "multipart/byteranges", each part with its
//   type and Content-Range; a range of another unit, more or larger ranges,
//   or an If-Range that is not the modification time gets the whole content;
// - anything else gets 200 and the whole content;
// - a HEAD request gets the headers of the GET reply and no content is read.
// On a read error nothing is written and the error is returned.
core::Status ServeContent(Response& w, const Request& r, const Content& c);

}  // namespace http
