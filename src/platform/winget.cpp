/*
 * Runs winget to list or install upgrades and returns its output together with any error. Both
 * operations go through one helper that finds the program, puts a deadline on the caller's context
 * and waits for the run to finish, so they block the calling thread.
 */
#include "platform/winget.h"

#include <chrono>

#include "core/winpath.h"
#include "platform/command.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"

namespace platform {

namespace {

const core::Error& errNoWinget() {
    static const core::Error err = core::Error::New("winget not found");
    return err;
}

WingetResult runBounded(const core::Context& ctx, std::chrono::minutes limit,
                        const std::vector<std::string>& args) {
    auto exe = WingetPath();
    // A missing program is reported like a failed run, with empty output, so callers have one
    // error to check.
    if (!exe) return {"", errNoWinget()};
    auto [bound, cancel] = core::WithTimeout(ctx, limit);
    auto result = wingetCmd(bound, *exe, args);
    // Releases the deadline once the run is over.
    cancel();
    return result;
}

}  // namespace

std::optional<std::string> WingetPath() {
    if (auto found = LookPath("winget")) return found;
    std::string local = Getenv("LOCALAPPDATA").value_or("");
    if (local.empty()) return std::nullopt;
    std::string exe = core::JoinPath({local, "Microsoft", "WindowsApps", "winget.exe"});
    // The entry in WindowsApps is normally an app execution alias, a reparse point that can't be
    // followed like an ordinary link, so the entry itself is examined.
    auto info = Lstat(exe);
    if (!info || info->IsDir) return std::nullopt;
    return exe;
}

WingetResult WingetList(const core::Context& ctx) {
    return runBounded(
        ctx, std::chrono::minutes(5),
        {"upgrade", "--include-unknown", "--accept-source-agreements", "--disable-interactivity"});
}

WingetResult WingetUpgrade(const core::Context& ctx, std::string_view id) {
    return runBounded(
        ctx, std::chrono::minutes(45),
        {"upgrade", "--id", std::string(id), "--exact", "--silent", "--accept-package-agreements",
         "--accept-source-agreements", "--disable-interactivity"});
}

WingetResult wingetCmd(const core::Context& ctx, std::string_view exe,
                       const std::vector<std::string>& args) {
    Cmd cmd = Command(exe, args);
    cmd.MergeStderr = true;
    auto run = RunCommand(cmd, ctx);
    return {run.Out, run.Error};
}

}  // namespace platform
