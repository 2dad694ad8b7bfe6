// The test switch VELMARIND_FAKE_ELEVATE, linked into test binaries only (the
// program a user runs has no such switch): when the variable is not empty,
// nothing is elevated; the task's title and commands (and its argument) are
// appended to the file it names and the task counts as done. With
// VELMARIND_FAKE_ELEVATE_SILENT also set, the task is recorded and then
// never answers: the wait lasts until the caller's context ends.
#include <cstdio>
#include <memory>

#include "admin/admin.h"
#include "core/text.h"
#include "platform/lifetime.h"
#include "platform/paths.h"

namespace {

core::Result<uint32_t> recordInstead(std::string_view name, std::string_view arg) {
    std::string file = platform::envOr("VELMARIND_FAKE_ELEVATE", "");
    std::string title;
    if (auto it = admin::tasks().find(name); it != admin::tasks().end()) title = it->second.Title;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(platform::OpenSharedAppend(file),
                                                      &std::fclose);
    if (!f) return core::Fail(core::Format("could not open %s", core::Quote(file).c_str()));
    std::string record = "### " + title + "\n" + admin::Describe(name) + "\n";
    if (!arg.empty()) record += std::string(arg) + "\n";
    if (std::fwrite(record.data(), 1, record.size(), f.get()) != record.size() ||
        std::fflush(f.get()) != 0) {
        return core::Fail(core::Format("could not write %s", core::Quote(file).c_str()));
    }
    return 0u;
}

// Installed before main runs; the variable is read at every start, so a test
// sets it around the call it means.
const bool installed = [] {
    admin::SetElevatorForTests([](const core::Context& ctx, std::string_view name,
                                  std::string_view arg) -> core::Result<uint32_t> {
        if (platform::envOr("VELMARIND_FAKE_ELEVATE", "").empty()) {
            return core::Fail("elevation is not possible in a test binary");
        }
        auto recorded = recordInstead(name, arg);
        if (!recorded || platform::envOr("VELMARIND_FAKE_ELEVATE_SILENT", "").empty()) {
            return recorded;
        }
        ctx.Wait();
        return core::Fail(*ctx.Err());
    });
    return true;
}();

}  // namespace
