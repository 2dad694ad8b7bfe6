/*
 * Sends one HTTP or HTTPS request through blocking WinHTTP calls and hands back a reply whose body
 * is read in pieces. HttpSend builds the reply, whose send splits the address, opens session,
 * connection and request in that order and waits for the status; Read then pulls the body from the
 * same request. A context derived from the caller's, with the request's time limit, covers the
 * reply's whole life, body included. A watcher thread closes the request when that context ends,
 * so a mutex guards the request handle.
 */
#include "platform/http.h"

#include <mutex>
#include <thread>

#include "core/text.h"
#include "platform/errors.h"
#include "platform/seam.h"
#include "platform/text.h"
#include "platform/win.h"
// After windows.h, which it needs.
#include <winhttp.h>

namespace platform {

namespace {

// WinHTTP's own error texts live in its module, not in the system's table.
core::Error httpError(DWORD code) {
    // Codes outside WinHTTP's range go to WinError; 12002 stays here and, if the module yields no
    // text, reads "WinHTTP error 12002".
    if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST) return WinError(code);
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             GetModuleHandleW(L"winhttp.dll"), code, 0,
                             reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n && buf) text = core::TrimSpace(FromWide(std::wstring_view(buf, n)));
    if (buf) LocalFree(buf);
    if (text.empty()) text = core::Format("WinHTTP error %lu", static_cast<unsigned long>(code));
    return core::Error::Sys(std::move(text), code);
}

// Owns one WinHTTP handle.
struct handle {
    HINTERNET h = nullptr;
    handle() = default;
    explicit handle(HINTERNET v) : h(v) {}
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle() { close(); }
    void close() {
        if (h) WinHttpCloseHandle(h);
        h = nullptr;
    }
};

struct parts {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with the query
};

core::Result<parts> crack(std::string_view url) {
    // Asked first: WinHTTP's own refusal of another scheme names no scheme.
    if (!core::HasPrefixFold(url, "http://") && !core::HasPrefixFold(url, "https://")) {
        return core::Fail("bad address " + core::Quote(url) + ": not http or https");
    }
    auto wide = u16(url);
    if (!wide) return core::Fail(ErrInvalidText());
    URL_COMPONENTS c{};
    c.dwStructSize = sizeof c;
    // A length of -1 with a null pointer asks for a pointer into wide and a length, not a
    // terminated copy, so the parts are copied out before wide goes away.
    c.dwHostNameLength = static_cast<DWORD>(-1);
    c.dwUrlPathLength = static_cast<DWORD>(-1);
    c.dwExtraInfoLength = static_cast<DWORD>(-1);
    c.dwSchemeLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide->c_str(), 0, 0, &c)) {
        return core::Fail(
            core::Error::Wrap("bad address " + core::Quote(url), httpError(GetLastError())));
    }
    parts p;
    p.secure = c.nScheme == INTERNET_SCHEME_HTTPS;
    p.host.assign(c.lpszHostName, c.dwHostNameLength);
    p.port = c.nPort;
    p.path.assign(c.lpszUrlPath, c.dwUrlPathLength);
    // The query comes apart from the path: "/a" and "?b=1" are joined to "/a?b=1".
    if (c.lpszExtraInfo) p.path.append(c.lpszExtraInfo, c.dwExtraInfoLength);
    if (p.path.empty()) p.path = L"/";
    if (p.host.empty()) return core::Fail("bad address " + core::Quote(url) + ": no host");
    return p;
}

// The address a request goes to: a test seam may send it elsewhere.
std::string addressFor(const std::string& url) {
    if (auto seam = ActiveSeam(); seam && seam->http_address) {
        if (auto other = seam->http_address(url)) return *other;
    }
    return url;
}

class reply final : public HttpReply {
  public:
    reply(const core::Context& parent, std::chrono::milliseconds limit) {
        auto [bounded, cancelBounded] =
            limit.count() > 0 ? core::WithTimeout(parent, limit) : core::WithCancel(parent);
        auto [ctx, cancel] = core::WithCancel(bounded);
        ctx_ = ctx;
        cancel_ = [cancelBounded = cancelBounded, cancel = cancel] {
            cancel();
            cancelBounded();
        };
    }

    ~reply() override {
        // Cancelling first wakes the watcher so that the join can end; the lock comes after the
        // join, since the watcher needs it to finish. The handles then close from the inside out.
        cancel_();
        if (watcher_.joinable()) watcher_.join();
        std::lock_guard lock(mu_);
        request_.close();
        connection_.close();
        session_.close();
    }

    // Closes the request when the context ends first: a blocked send or read
    // then returns at once.
    void watch() {
        watcher_ = std::thread([this] {
            ctx_.Wait();
            std::lock_guard lock(mu_);
            request_.close();
        });
    }

    core::Status send(const HttpRequest& req, const std::string& method_text) {
        std::string address = addressFor(req.URL);
        auto p = crack(address);
        if (!p) return core::Fail(p.error());
        auto method = u16(method_text);
        if (!method) return core::Fail(ErrInvalidText());

        session_.h = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0);
        if (!session_.h) return fail(req);
        // The whole exchange is bounded by the context; no step has a
        // limit of its own but the connection's.
        int wait = req.Timeout.count() > 0 ? static_cast<int>(req.Timeout.count()) : 0;
        // Zero means no time-out to WinHTTP, so without a positive Timeout only the context can
        // cut a wait short.
        WinHttpSetTimeouts(session_.h, wait, wait, wait, wait);
        connection_.h = WinHttpConnect(session_.h, p->host.c_str(), p->port, 0);
        if (!connection_.h) return fail(req);
        {
            std::lock_guard lock(mu_);
            request_.h = WinHttpOpenRequest(
                connection_.h, method->c_str(), p->path.c_str(), nullptr, WINHTTP_NO_REFERER,
                WINHTTP_DEFAULT_ACCEPT_TYPES, p->secure ? WINHTTP_FLAG_SECURE : 0);
            if (!request_.h) return fail(req);
        }
        // Started once request_ exists: a watcher that woke earlier would find nothing to close,
        // and the request opened after it would not be interrupted.
        watch();
        std::string headers;
        for (const auto& [name, value] : req.Headers) headers += name + ": " + value + "\r\n";
        auto wheaders = u16(headers);
        if (!wheaders) return core::Fail(ErrInvalidText());
        // The length of -1 lets WinHTTP count the terminated header text itself. The body goes out
        // in this one call, so its size is both the first part and the total.
        BOOL sent = WinHttpSendRequest(
            requestHandle(), wheaders->empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wheaders->c_str(),
            wheaders->empty() ? 0 : static_cast<DWORD>(-1),
            req.Body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(req.Body.data()),
            static_cast<DWORD>(req.Body.size()), static_cast<DWORD>(req.Body.size()), 0);
        if (!sent || !WinHttpReceiveResponse(requestHandle(), nullptr)) return fail(req);
        DWORD status = 0, size = sizeof status;
        if (!WinHttpQueryHeaders(
                requestHandle(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            return fail(req);
        }
        status_ = static_cast<int>(status);
        return core::Ok();
    }

    int Status() const override { return status_; }

    core::Result<size_t> Read(char* buf, size_t n) override {
        if (n == 0) return size_t{0};
        // Keeps the count within WinHTTP's 32 bits: 0x100000000 would otherwise be cut to 0 and
        // look like the end of the body.
        DWORD want = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
        DWORD got = 0;
        if (!WinHttpReadData(requestHandle(), buf, want, &got)) {
            DWORD code = GetLastError();
            if (auto err = ctx_.Err()) return core::Fail(*err);
            return core::Fail(httpError(code));
        }
        // No data with the context over is an error, so a body broken off is not taken for a whole
        // one; bytes that did arrive are still handed out.
        if (auto err = ctx_.Err(); err && got == 0) return core::Fail(*err);
        return static_cast<size_t>(got);
    }

  private:
    // Gives NULL once the watcher has closed the request; the WinHTTP call then fails and its
    // caller reports the context's reason instead of a handle error.
    HINTERNET requestHandle() {
        std::lock_guard lock(mu_);
        return request_.h;
    }

    // The failure of the last WinHTTP call, or the context's reason when it
    // ended the exchange.
    core::Error failure() const {
        // Read first, since a later call on this thread may overwrite it.
        DWORD code = GetLastError();
        if (auto err = ctx_.Err()) return *err;
        return httpError(code);
    }
    core::Status fail(const HttpRequest& req) {
        return core::Fail(core::Error::Wrap(req.Method + " " + req.URL, failure()));
    }

    core::Context ctx_ = core::Context::Background();
    std::function<void()> cancel_;
    std::thread watcher_;
    std::mutex mu_;
    handle session_;
    handle connection_;
    handle request_;
    int status_ = 0;
};

}  // namespace

core::Result<std::unique_ptr<HttpReply>> HttpSend(const core::Context& ctx,
                                                  const HttpRequest& req) {
    if (auto err = ctx.Err()) return core::Fail(*err);
    auto r = std::make_unique<reply>(ctx, req.Timeout);
    if (auto st = r->send(req, req.Method.empty() ? "GET" : req.Method); !st) {
        return core::Fail(st.error());
    }
    return std::unique_ptr<HttpReply>(std::move(r));
}

// Stops at max without an error, so a longer body comes back cut. With max 20000 a full first read
// takes 16384 bytes and the next asks for 3616. A failed read drops what was gathered.
core::Result<std::string> HttpReadAll(HttpReply& reply, size_t max) {
    std::string out;
    char buf[16384];
    while (out.size() < max) {
        auto n = reply.Read(buf, std::min(sizeof buf, max - out.size()));
        if (!n) return core::Fail(n.error());
        if (*n == 0) break;
        out.append(buf, *n);
    }
    return out;
}

}  // namespace platform
