// A stand-in for the programs Wine lacks (PowerShell, winget, tasklist, ...).
// Copied under the name of the program it plays; it reads the script
// "<its own name without .exe>.fake" next to it and follows it line by line:
//
//   out TEXT           write TEXT to standard output (escapes \n \r \t \\ \xHH)
//   outfile FILE       write the bytes of FILE to standard output as they are
//                      (a dialog's answer that a test writes and rewrites)
//   err TEXT           write TEXT to standard error
//   outenv V           write the value of environment variable V (nothing
//                      when unset) to standard output
//   sleep MS           sleep MS milliseconds
//   exit N             end with exit code N
//   record FILE        append the raw command line and then each argument
//                      (as CommandLineToArgvW splits it) to FILE, one a line
//                      (line breaks inside a value written as \r and \n)
//   recordenv FILE V   append "V=<value>" (or "V unset") to FILE
//   spawn MS           start a copy of this program that sleeps MS and holds
//                      the same standard handles (a lingering grandchild)
//   window             open a visible top-level window and wait: WM_CLOSE
//                      ends the program with exit code 7
//
// Without a script it ends at once with exit code 0. A line it does not know
// ends it with exit code 99 and a message on standard error.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "utf8.h"

namespace {

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out.push_back(s[i]);
            continue;
        }
        char c = s[++i];
        if (c == 'n')
            out.push_back('\n');
        else if (c == 'r')
            out.push_back('\r');
        else if (c == 't')
            out.push_back('\t');
        else if (c == 'x' && i + 2 < s.size() + 1) {
            out.push_back(static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16)));
            i += 2;
        } else
            out.push_back(c);
    }
    return out;
}

// A recorded value on one line: CR and LF written as \r and \n.
std::string oneLine(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out.push_back(c);
    }
    return out;
}

void write(DWORD which, const std::string& text) {
    HANDLE h = GetStdHandle(which);
    DWORD n = 0;
    if (h && h != INVALID_HANDLE_VALUE) {
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
        FlushFileBuffers(h);
    }
}

void append(const std::string& file, const std::string& line) {
    std::ofstream f(widen(file).c_str(), std::ios::binary | std::ios::app);
    const std::string text = line + "\n";
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::wstring selfPath() {
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    return std::wstring(buf, n);
}

void spawnSleeper(const std::string& ms) {
    std::wstring self = selfPath();
    std::wstring cmd = L"\"" + self + L"\" --vq-sleep " + widen(ms);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(self.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_CLOSE) {
        PostQuitMessage(7);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

int runWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VqFakeWindow";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"fake", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                nullptr, nullptr, wc.hInstance, nullptr);
    // An owned window that stays hidden: it must never be asked to close.
    CreateWindowExW(0, wc.lpszClassName, L"owned", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, hwnd, nullptr,
                    wc.hInstance, nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    write(STD_OUTPUT_HANDLE, "window\n");
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return static_cast<int>(m.wParam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"--vq-sleep") {
        Sleep(static_cast<DWORD>(_wtoi(argv[2])));
        return 0;
    }
    std::wstring self = selfPath();
    size_t dot = self.find_last_of(L'.');
    std::wstring scriptPath = (dot == std::wstring::npos ? self : self.substr(0, dot)) + L".fake";
    std::ifstream script(scriptPath.c_str(), std::ios::binary);
    std::string line;
    while (std::getline(script, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t sp = line.find(' ');
        std::string verb = line.substr(0, sp);
        std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (verb == "out") {
            write(STD_OUTPUT_HANDLE, unescape(rest));
        } else if (verb == "outenv") {
            wchar_t buf[32768];
            DWORD got = GetEnvironmentVariableW(widen(rest).c_str(), buf, 32768);
            if (got) write(STD_OUTPUT_HANDLE, narrow(std::wstring(buf, got)));
        } else if (verb == "outfile") {
            std::ifstream in(widen(rest).c_str(), std::ios::binary);
            write(STD_OUTPUT_HANDLE, std::string(std::istreambuf_iterator<char>(in), {}));
        } else if (verb == "err") {
            write(STD_ERROR_HANDLE, unescape(rest));
        } else if (verb == "sleep") {
            Sleep(static_cast<DWORD>(std::atoi(rest.c_str())));
        } else if (verb == "exit") {
            return std::atoi(rest.c_str());
        } else if (verb == "record") {
            // One write for the whole record: a test that polls the file for
            // a program it did not wait for never reads half of it.
            std::string lines = oneLine(narrow(GetCommandLineW()));
            int n = 0;
            wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &n);
            for (int i = 1; args && i < n; ++i) lines += "\n" + oneLine(narrow(args[i]));
            if (args) LocalFree(args);
            append(rest, lines);
        } else if (verb == "recordenv") {
            size_t sp2 = rest.rfind(' ');
            std::string file = rest.substr(0, sp2), name = rest.substr(sp2 + 1);
            wchar_t buf[32768];
            DWORD got = GetEnvironmentVariableW(widen(name).c_str(), buf, 32768);
            append(file, got ? name + "=" + narrow(std::wstring(buf, got)) : name + " unset");
        } else if (verb == "spawn") {
            spawnSleeper(rest);
        } else if (verb == "window") {
            return runWindow();
        } else {
            write(STD_ERROR_HANDLE, "fake: unknown line: " + line + "\n");
            return 99;
        }
    }
    return 0;
}
