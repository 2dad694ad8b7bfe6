// The reply of a file's content to the Range and condition headers of a
// request: the first two input bytes give the content's size (0 to 65535),
// the rest up to a newline is the Range header, and what follows it is the
// value of If-Range, If-Modified-Since and If-Unmodified-Since alike.
// A part served is exactly the bytes Content-Range names, inside the content;
// a multipart reply is its parts, each the bytes its own Content-Range names.
#include <cstdio>
#include <string>
#include <string_view>

#include "http/content.h"
#include "targets/targets.h"

namespace fuzz {

bool HttpContent(Input in) {
    if (in.size() < 2) return true;
    const int64_t size = in[0] << 8 | in[1];
    std::string_view rest(reinterpret_cast<const char*>(in.data() + 2), in.size() - 2);
    const size_t nl = rest.find('\n');
    const std::string range(rest.substr(0, nl));
    const std::string date(nl == std::string_view::npos ? "" : rest.substr(nl + 1));

    std::string content(static_cast<size_t>(size), '\0');
    for (int64_t i = 0; i < size; ++i) content[static_cast<size_t>(i)] = static_cast<char>(i * 7);
    bool ok = true;
    auto read = [&](int64_t offset, int64_t length) -> core::Result<std::string> {
        ok = Check(offset >= 0 && length >= 0 && offset + length <= size,
                   "only bytes of the content are read") &&
             ok;
        return content.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
    };
    http::Request r;
    r.method = "GET";
    r.headers = {{"Range", range}};
    if (!date.empty()) {
        for (const char* name : {"If-Range", "If-Modified-Since", "If-Unmodified-Since"}) {
            r.headers.push_back({name, date});
        }
    }
    http::Response w;
    const http::Content c{"x.jpg", core::FromUnixSeconds(1'700'000'000), size, read};
    if (!http::ServeContent(w, r, c)) return Check(false, "a content that reads is served");
    // Whether data is exactly the bytes the Content-Range value cr names.
    auto partIs = [&](const std::string& cr, std::string_view data) {
        long long a = -1, b = -1, total = -1;
        return std::sscanf(cr.c_str(), "bytes %lld-%lld/%lld", &a, &b, &total) == 3 &&
               total == size && 0 <= a && a <= b && b < size &&
               data == content.substr(static_cast<size_t>(a), static_cast<size_t>(b - a + 1));
    };
    const std::string type = w.Get("Content-Type");
    if (w.status == 206 && type.starts_with("multipart/byteranges; boundary=")) {
        const std::string delim = "--" + type.substr(type.find('=') + 1);
        std::string_view body = w.body;
        int parts = 0;
        while (body.starts_with(delim + "\r\n")) {
            body.remove_prefix(delim.size() + 2);
            const size_t headEnd = body.find("\r\n\r\n");
            if (headEnd == std::string_view::npos) break;
            const std::string_view head = body.substr(0, headEnd);
            const size_t at = head.find("Content-Range: ");
            const size_t end = body.find("\r\n" + delim, headEnd + 4);
            if (at == std::string_view::npos || end == std::string_view::npos) break;
            const std::string cr(head.substr(at + 15, head.find("\r\n", at) - at - 15));
            ok = Check(partIs(cr, body.substr(headEnd + 4, end - headEnd - 4)),
                       "each part is the bytes its Content-Range names") &&
                 ok;
            body.remove_prefix(end + 2);
            parts++;
        }
        ok = Check(parts >= 2 && body == delim + "--\r\n", "a multipart reply is whole") && ok;
    } else if (w.status == 206) {
        ok = Check(partIs(w.Get("Content-Range"), w.body),
                   "a part is the bytes its Content-Range names") &&
             ok;
    } else if (w.status == 200) {
        ok = Check(w.body == content, "a whole reply is the whole content") && ok;
    } else {
        ok = Check(w.status == 304 || w.status == 412 || w.status == 416,
                   "every other reply is a condition's or a range's refusal") &&
             ok;
    }
    return ok;
}

}  // namespace fuzz
