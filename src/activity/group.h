// Apps from processes: the Windows processes as one protected app, the
// others named after the product in their executable's version record, each
// helper process counted with the app that started it, developer runtimes
// and servers marked; and the project folder of a developer server from its
// command line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "activity/sampler.h"
#include "platform/process.h"

namespace activity {

// What grouping reads besides the snapshot; tests give their own.
struct GroupEnv {
    std::string winDir;  // the Windows folder
    std::function<platform::VersionInfo(std::string_view path)> version;
};
// The Windows folder and the platform's cached version records.
GroupEnv SystemGroupEnv();

// The apps of one snapshot, with members; cpu holds the processor share of
// each measured process, self is this program's own process id.
std::vector<App> Group(const std::vector<platform::ProcInfo>& procs,
                       const std::unordered_map<uint32_t, double>& cpu, uint32_t self);
std::vector<App> groupWith(const GroupEnv& env, const std::vector<platform::ProcInfo>& procs,
                           const std::unordered_map<uint32_t, double>& cpu, uint32_t self);

// A developer runtime or server ("node.exe", "python3.12.exe", "php8.2").
bool IsDevName(std::string_view name);
// Processes that are parts of Windows.
bool isProtectedName(std::string_view lowerName);
// Processes counted with the app that started them (console hosts, web
// views, crash handlers, shells).
bool isHelperName(std::string_view lowerName);
// Windows' own product name, which says nothing about the program: the
// texts of (?i)^microsoft.{0,4}windows.{0,4}operating system$.
bool isGenericProduct(std::string_view product);

// The arguments of a command line: a double quote switches quoting and is
// dropped, a space outside quotes separates; never empty.
std::vector<std::string> splitArgs(std::string_view s);
// The project folder a developer server runs from, from the paths among its
// arguments; "" when none. Only drive-letter paths are looked at: another
// process's arguments must never make this program reach a network share.
std::string projectOf(std::string_view cmd);
// As projectOf with its file test given: nothing when the path does not
// exist, else whether it is a folder.
using dirTest = std::function<std::optional<bool>(std::string_view path)>;
std::string projectOfWith(std::string_view cmd, const dirTest& isDir);

}  // namespace activity
