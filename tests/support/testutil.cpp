#include "testutil.h"

#include <direct.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/command.h"
#include "platform/crypto.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace testutil {

namespace fs = std::filesystem;

TempDir::TempDir() {
    auto id = platform::RandomHex(6);
    path_ = core::JoinPath(platform::TempDir(), "vqtest-" + id.value_or("x"));
    fs::create_directories(core::PathFromUtf8(path_));
}

// The error_code overload reports a failed removal, such as a file still open, without throwing
// out of the destructor.
TempDir::~TempDir() {
    std::error_code ignore;
    fs::remove_all(core::PathFromUtf8(path_), ignore);
}

SetAside::~SetAside() {
    // The C runtime hands verbatim paths to the system as written; the C++
    // file system library takes them apart. An empty folder just goes.
    const std::wstring from = core::PathFromUtf8("\\\\?\\" + path_).wstring();
    // _wrmdir succeeds only on an empty folder. One with contents is renamed into the temp folder
    // under a random name, which frees the old path without walking the tree.
    if (_wrmdir(from.c_str()) == 0) return;
    const std::string to =
        core::JoinPath(platform::TempDir(), "vqtest-aside-" + platform::RandomHex(6).value_or("0"));
    (void)_wrename(from.c_str(), core::PathFromUtf8("\\\\?\\" + to).c_str());
}

std::string TempDir::Join(std::string_view rel) const {
    return core::JoinPath(path_, rel);
}

std::string TempDir::WriteFile(std::string_view rel, std::string_view data) const {
    std::string p = Join(rel);
    fs::create_directories(core::PathFromUtf8(core::DirName(p)));
    (void)core::WriteFile(p, data);
    return p;
}

std::string TempDir::MakeDir(std::string_view rel) const {
    std::string p = Join(rel);
    fs::create_directories(core::PathFromUtf8(p));
    return p;
}

// old_ is read through name_ before the new value is set. Overrides of the same variable have to
// end in reverse order, or an outer value comes back too early.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(platform::Getenv(name_)) {
    (void)platform::Setenv(name_, value ? std::optional<std::string_view>(*value) : std::nullopt);
}

ScopedEnv::~ScopedEnv() {
    (void)platform::Setenv(name_, old_ ? std::optional<std::string_view>(*old_) : std::nullopt);
}

// A file that cannot be read gives the same empty string as an empty file; Helper's polling relies
// on this.
std::string ReadAll(std::string_view path) {
    return core::ReadFile(path).value_or("");
}

platform::FileInfo JunctionInfo(std::string_view name) {
    platform::FileInfo info;
    info.Name = std::string(name);
    info.HasAttrData = true;
    info.Attributes = platform::kAttrDirectory | platform::kAttrReparsePoint;
    info.ReparseTag = platform::kReparseTagMountPoint;
    platform::SetLinkFlags(info);
    return info;
}

std::string FakeProgram(std::string_view dir, std::string_view name, std::string_view script) {
    // Put there by the ctest fixture "fakes".
    const std::string kit = "C:\\vq-fakes\\fake.exe";
    std::string exe = core::JoinPath(dir, name);
    fs::create_directories(core::PathFromUtf8(std::string(dir)));
    std::error_code ec;
    fs::copy_file(core::PathFromUtf8(kit), core::PathFromUtf8(exe),
                  fs::copy_options::overwrite_existing, ec);
    // The script lies beside the copy under the same stem: tool.exe gets tool.fake. The name needs
    // an extension, because the search for the last dot covers the whole path, folders included.
    std::string stem = exe.substr(0, exe.rfind('.'));
    (void)core::WriteFile(stem + ".fake", script);
    return exe;
}

Helper::Helper(const TempDir& dir, std::string_view name, bool child) {
    // Put there by the ctest fixture "fakes".
    const std::string kit = "C:\\vq-fakes\\monhelper.exe";
    Path = dir.Join(name);
    std::error_code ec;
    fs::copy_file(core::PathFromUtf8(kit), core::PathFromUtf8(Path),
                  fs::copy_options::overwrite_existing, ec);
    std::string report = Path + ".ready";
    std::vector<std::string> args = {"--report", report};
    if (child) args.push_back("--child");
    if (!platform::StartCommand(platform::Command(Path, args))) return;
    // Waits about 20 seconds at most, 400 tries 50 ms apart. A report that is absent or lacks
    // either number keeps the loop going; on timeout Port and Pid are left as they were.
    for (int i = 0; i < 400; ++i) {
        std::string got = ReadAll(report);
        unsigned long pid = 0;
        int port = 0;
        if (std::sscanf(got.c_str(), "%d %lu", &port, &pid) == 2) {
            Port = port;
            Pid = static_cast<uint32_t>(pid);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Runs before the TempDir goes if the helper is declared after it; Windows does not delete the
// executable of a running process.
Helper::~Helper() {
    // Every process started from this copy: the helper and its child.
    for (const auto& p : platform::ProcessSnapshot()) {
        // The path and start time go along with the PID, since Windows may reuse a PID once the
        // process in the snapshot has ended.
        if (core::EqualFold(p.Path, Path))
            (void)platform::TerminateChecked(p.PID, p.Path, p.Started);
    }
}

}  // namespace testutil
