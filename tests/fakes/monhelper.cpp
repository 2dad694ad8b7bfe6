// A small running app for the monitor's tests: it carries a version record
// (product "Velmarind Test Helper"), listens on a loopback TCP port, opens a
// visible window and then waits. Copied under any name (node.exe makes it a
// developer server).
//
//   monhelper.exe [--port N] [--child] [--report FILE]
//
// --port N       listen on 127.0.0.1:N (0, the default, takes any free port)
// --child        also start a copy of itself that only waits (a second
//                process of the same app)
// --report FILE  write "<port> <pid>" to FILE once ready
//
// It prints "listening <port> pid <pid>" once it listens and its window is
// up, and ends with exit code 7 when its window is asked to close.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <string>

namespace {

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_CLOSE) {
        PostQuitMessage(7);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

std::wstring selfPath() {
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    return std::wstring(buf, n);
}

void startChild() {
    std::wstring self = selfPath();
    std::wstring cmd = L"\"" + self + L"\" --wait";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(self.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

// A socket listening on 127.0.0.1:port; the port it got, or -1.
int listenLoopback(int port) {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return -1;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(s, 4) != 0) return -1;
    int len = sizeof(a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int port = 0;
    bool child = false;
    std::wstring report;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--wait") {
            Sleep(INFINITE);
        } else if (a == L"--port" && i + 1 < argc) {
            port = _wtoi(argv[++i]);
        } else if (a == L"--child") {
            child = true;
        } else if (a == L"--report" && i + 1 < argc) {
            report = argv[++i];
        }
    }
    int got = listenLoopback(port);
    if (got < 0) {
        std::fprintf(stderr, "monhelper: cannot listen on port %d\n", port);
        return 3;
    }
    if (child) startChild();
    WNDCLASSW wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VqMonitorHelper";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Velmarind Test Helper", WS_OVERLAPPEDWINDOW,
                                0, 0, 120, 80, nullptr, nullptr, wc.hInstance, nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    std::printf("listening %d pid %lu\n", got, GetCurrentProcessId());
    std::fflush(stdout);
    if (!report.empty()) {
        // Written whole under another name, then renamed: a reader never
        // sees half of it.
        std::wstring part = report + L".part";
        if (FILE* f = _wfopen(part.c_str(), L"wb")) {
            std::fprintf(f, "%d %lu", got, GetCurrentProcessId());
            std::fclose(f);
            MoveFileExW(part.c_str(), report.c_str(), MOVEFILE_REPLACE_EXISTING);
        }
    }
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return static_cast<int>(m.wParam);
}
