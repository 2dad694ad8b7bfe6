#include "platform/command.h"

#include "platform/win.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/text.h"
#include "core/winpath.h"
#include "platform/errors.h"
#include "platform/handle.h"
#include "platform/paths.h"
#include "platform/seam.h"
#include "platform/text.h"

namespace platform {

namespace {

// Inheritable pipe ends exist only between their making and CreateProcess;
// the lock keeps another start from handing them to its child too, which
// would hold our pipes open for that child's lifetime.
std::mutex& spawnMu() {
    static std::mutex mu;
    return mu;
}

bool hasSeparator(std::string_view name) {
    return name.find_first_of("\\/:") != std::string_view::npos;
}

bool isFile(const std::string& path) {
    auto w = u16(path);
    if (!w) return false;
    DWORD attrs = GetFileAttributesW(w->c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// The program's full path: as given when it names a folder, else from PATH.
core::Result<std::string> resolveProgram(const std::string& program) {
    if (hasSeparator(program)) return program;
    if (auto found = LookPath(program)) return *found;
    return core::Fail("executable file not found in %PATH%");
}

std::string envName(std::wstring_view entry) {
    // "=C:=C:\dir" entries keep their leading '='.
    size_t eq = entry.find(L'=', 1);
    return core::ToLower(FromWide(entry.substr(0, eq)));
}

// This program's environment with the extra entries on top, as a block for
// CreateProcessW; nothing when no entry is added.
std::optional<std::wstring> environmentBlock(const std::vector<std::string>& extra) {
    if (extra.empty()) return std::nullopt;
    std::vector<std::wstring> entries;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        for (const wchar_t* p = env; *p; p += wcslen(p) + 1) entries.emplace_back(p);
        FreeEnvironmentStringsW(env);
    }
    for (const auto& e : extra) {
        auto w = u16(e);
        if (!w) continue;
        std::string name = envName(*w);
        std::erase_if(entries, [&](const std::wstring& have) { return envName(have) == name; });
        entries.push_back(*w);
    }
    std::wstring block;
    for (const auto& e : entries) block += e + L'\0';
    block += L'\0';
    return block;
}

// How long a killed child's output pipes get to close when the caller names
// no grace of its own.
constexpr std::chrono::milliseconds kKilledPipeGrace{2000};
// How long the pipes of a child that has ended get to close. What the child
// wrote is in the pipe by then; only a grandchild (or, under Wine, the
// console host the child was given) can keep the pipe open after it, and a
// run must not wait on that for ever.
constexpr std::chrono::milliseconds kExitedPipeGrace{5000};

// What the reader threads collect; shared with them, so a run that gives up
// on a pipe a grandchild still holds can return while the reader lingers.
struct collected {
    std::mutex mu;
    std::condition_variable cv;
    std::string out, err;
    int open = 0;
};

void readPipe(std::shared_ptr<collected> c, Handle pipe, bool toErr) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(pipe.get(), buf, sizeof(buf), &n, nullptr) && n > 0) {
        std::lock_guard lock(c->mu);
        (toErr ? c->err : c->out).append(buf, n);
    }
    pipe.reset();
    std::lock_guard lock(c->mu);
    --c->open;
    c->cv.notify_all();
}

DWORD creationFlags(const Cmd& cmd) {
    if (cmd.NewConsole) return CREATE_NEW_CONSOLE;
    return cmd.Hidden ? CREATE_NO_WINDOW : 0;
}

STARTUPINFOW startupInfo(const Cmd& cmd) {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    if (cmd.Hidden && !cmd.NewConsole) {
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_HIDE;
    }
    return si;
}

struct launchPlan {
    std::wstring exe, cmdline, dir;
    std::optional<std::wstring> env;
};

core::Result<launchPlan> plan(const Cmd& cmd) {
    auto exe = resolveProgram(cmd.Program);
    if (!exe) return core::Fail(exe.error());
    Cmd resolved = cmd;
    resolved.Program = *exe;
    auto line = CommandLine(resolved);
    auto wexe = u16(*exe);
    auto wdir = u16(cmd.Dir);
    if (!line || !wexe || !wdir) return core::Fail(ErrInvalidText());
    return launchPlan{*wexe, *line, *wdir, environmentBlock(cmd.Env)};
}

core::Error startError(const Cmd& cmd, const core::Error& cause) {
    return core::Error::WithCause(
        core::Format("exec: \"%s\": %s", cmd.Program.c_str(), cause.Message().c_str()), cause);
}

}  // namespace

Cmd Command(std::string_view program, std::vector<std::string> args) {
    Cmd cmd;
    cmd.Program = std::string(program);
    cmd.Args = std::move(args);
    return cmd;
}

void ConsoleAttr(Cmd& cmd, bool window) {
    cmd.NewConsole = window;
    cmd.Hidden = !window;
}

std::wstring QuoteArg(std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(arg);
    }
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes double only where a quote follows them.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out.push_back(c);
    }
    out.append(slashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::optional<std::wstring> CommandLine(const Cmd& cmd) {
    auto program = u16(cmd.Program);
    if (!program) return std::nullopt;
    std::wstring line = QuoteArg(*program);
    for (const auto& a : cmd.Args) {
        auto w = u16(a);
        if (!w) return std::nullopt;
        line += L' ';
        line += QuoteArg(*w);
    }
    return line;
}

std::string SystemProgram(std::string_view name) {
    if (auto seam = ActiveSeam(); seam && seam->system_program) {
        if (auto fake = seam->system_program(name)) return *fake;
    }
    wchar_t dir[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    std::string sys = n > 0 && n < MAX_PATH ? FromWide(std::wstring_view(dir, n))
                                            : core::JoinPath(WinDir(), "System32");
    return core::JoinPath(sys, name);
}

std::optional<std::string> LookPath(std::string_view name) {
    std::string n(name);
    if (hasSeparator(n)) return isFile(n) ? std::optional(n) : std::nullopt;
    // A name with an extension is tried as it is first, then with each of
    // PATHEXT's extensions.
    std::string pathext = Getenv("PATHEXT").value_or("");
    if (pathext.empty()) pathext = ".com;.exe;.bat;.cmd";
    std::vector<std::string> suffixes = core::Split(core::ToLower(pathext), ";");
    if (n.find('.') != std::string::npos) suffixes.insert(suffixes.begin(), "");
    for (std::string dir : core::Split(Getenv("PATH").value_or(""), ";")) {
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') {
            dir = dir.substr(1, dir.size() - 2);
        }
        if (dir.empty()) continue;
        for (const auto& ext : suffixes) {
            if (ext.empty() && &ext != &suffixes.front()) continue;
            std::string candidate = core::JoinPath(dir, n + ext);
            if (isFile(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

CmdResult RunCommand(const Cmd& cmd, const core::Context& ctx,
                     std::optional<std::chrono::milliseconds> pipeGrace) {
    CmdResult result;
    if (auto err = ctx.Err()) {  // never start what would be killed at once
        result.Error = *err;
        return result;
    }
    auto p = plan(cmd);
    if (!p) {
        result.Error = startError(cmd, p.error());
        return result;
    }
    auto c = std::make_shared<collected>();
    PROCESS_INFORMATION pi{};
    {
        std::lock_guard lock(spawnMu());
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        Handle outRead, outWrite, errRead, errWrite;
        auto pipe = [&sa](Handle& read, Handle& write) {
            HANDLE r = nullptr, w = nullptr;
            if (!CreatePipe(&r, &w, &sa, 0)) return false;
            read.reset(r);
            write.reset(w);
            return true;
        };
        if (!pipe(outRead, outWrite) || (!cmd.MergeStderr && !pipe(errRead, errWrite))) {
            result.Error = startError(cmd, LastError());
            return result;
        }
        Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               OPEN_EXISTING, 0, nullptr));
        SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
        if (errRead) SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si = startupInfo(cmd);
        si.dwFlags |= STARTF_USESTDHANDLES;
        si.hStdInput = nul.get();
        si.hStdOutput = outWrite.get();
        si.hStdError = cmd.MergeStderr ? outWrite.get() : errWrite.get();
        DWORD flags = creationFlags(cmd) | (p->env ? CREATE_UNICODE_ENVIRONMENT : 0);
        BOOL ok = CreateProcessW(p->exe.c_str(), p->cmdline.data(), nullptr, nullptr, TRUE, flags,
                                 p->env ? p->env->data() : nullptr,
                                 p->dir.empty() ? nullptr : p->dir.c_str(), &si, &pi);
        core::Error failure = ok ? core::Error::New("") : LastError();
        // The child holds its own copies now: the pipes end when it does.
        outWrite.reset();
        errWrite.reset();
        nul.reset();
        if (!ok) {
            result.Error = startError(cmd, failure);
            return result;
        }
        c->open = errRead ? 2 : 1;
        std::thread(readPipe, c, std::move(outRead), false).detach();
        if (errRead) std::thread(readPipe, c, std::move(errRead), true).detach();
    }
    Handle(pi.hThread).reset();
    Handle process(pi.hProcess);

    bool killed = false;
    while (WaitForSingleObject(process.get(), 50) == WAIT_TIMEOUT) {
        if (ctx.Done()) {
            TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), INFINITE);
            killed = true;
            break;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    process.reset();

    std::unique_lock lock(c->mu);
    if (killed) {
        // A killed child's pipes may stay open in a grandchild (under Wine
        // also in the console host it was given), so the wait is bounded.
        c->cv.wait_for(lock, pipeGrace.value_or(kKilledPipeGrace), [&] { return c->open == 0; });
    } else {
        c->cv.wait_for(lock, kExitedPipeGrace, [&] { return c->open == 0; });
    }
    result.Out = c->out;
    result.Err = c->err;
    if (killed) {
        result.Error = *ctx.Err();
        return result;
    }
    result.Exited = true;
    result.ExitCode = code;
    if (code != 0) {
        result.Error = ExitStatusError(code);
    }
    return result;
}

core::Error ExitStatusError(uint32_t code) {
    return core::Error::New(core::Format("exit status %lu", static_cast<unsigned long>(code)));
}

core::Result<Handle> StartProcess(const Cmd& cmd) {
    auto p = plan(cmd);
    if (!p) return core::Fail(startError(cmd, p.error()));
    STARTUPINFOW si = startupInfo(cmd);
    PROCESS_INFORMATION pi{};
    DWORD flags = creationFlags(cmd) | (p->env ? CREATE_UNICODE_ENVIRONMENT : 0);
    if (!CreateProcessW(p->exe.c_str(), p->cmdline.data(), nullptr, nullptr, FALSE, flags,
                        p->env ? p->env->data() : nullptr,
                        p->dir.empty() ? nullptr : p->dir.c_str(), &si, &pi)) {
        return core::Fail(startError(cmd, LastError()));
    }
    Handle(pi.hThread).reset();
    return Handle(pi.hProcess);
}

core::Status StartCommand(const Cmd& cmd) {
    auto process = StartProcess(cmd);
    if (!process) return core::Fail(process.error());
    return core::Ok();
}

}  // namespace platform
