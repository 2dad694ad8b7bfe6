#include "platform/loopback.h"

#include "platform/win.h"
// After windows.h, whose lean form leaves the old socket header out.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/errors.h"

namespace platform {

namespace {

// Winsock is started once for the process and never stopped.
core::Status startWinsock() {
    static const int rc = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (rc != 0) return core::Fail(WinError(static_cast<uint32_t>(rc)));
    return core::Ok();
}

// Closes the socket on every way out.
struct socketOwner {
    SOCKET s = INVALID_SOCKET;
    ~socketOwner() {
        if (s != INVALID_SOCKET) closesocket(s);
    }
};

}  // namespace

core::Result<int> FreeLoopbackPort() {
    if (auto st = startWinsock(); !st) return core::Fail(st.error());
    socketOwner sock;
    sock.s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock.s == INVALID_SOCKET)
        return core::Fail(WinError(static_cast<uint32_t>(WSAGetLastError())));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(sock.s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(sock.s, 1) != 0) {
        return core::Fail(WinError(static_cast<uint32_t>(WSAGetLastError())));
    }
    int len = sizeof addr;
    if (getsockname(sock.s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return core::Fail(WinError(static_cast<uint32_t>(WSAGetLastError())));
    }
    return static_cast<int>(ntohs(addr.sin_port));
}

}  // namespace platform
