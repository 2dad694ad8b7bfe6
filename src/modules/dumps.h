// The module "dumps": large SQL dump files in Downloads, Desktop, Documents
// and the settings' dump and project folders. Byte-identical copies are
// proven with SHA-256 and all but the best-placed copy offered for deletion;
// dumps can be consolidated into Downloads\Database_Dumps and compressed
// there (LZX, a verified ZIP archive, or not at all).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "fsx/progress.h"
#include "modules/actions.h"
#include "modules/modules.h"
#include "platform/bigfile.h"

namespace fsx {
class Guard;
}

namespace modules {

core::Result<Report> ScanDumps(const core::Context& ctx, jobs::Job& job, const Env& env);
// The "consolidate" action: the chosen dumps moved into DumpTarget() and
// compressed there ("lzx", "zip" or none).
ActionOutcome ConsolidateDumps(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                               const std::vector<Item>& items, std::string_view compression);
// The folder that database dumps are consolidated into: "Database_Dumps" in
// the user's Downloads folder.
std::string DumpTarget();

// A reader that fails with the context's error once the context ended and
// adds every byte read to the progress (when given).
struct ctxReader {
    const core::Context& ctx;
    platform::BigFile& file;
    fsx::Progress* progress = nullptr;
    core::Result<size_t> Read(char* buf, size_t len);
};

// Whether the name ends in ".sql" or ".dump", ignoring case.
bool isDumpName(std::string_view name);
// The name a dump shares with the other versions of the same database:
// lower case, without extension, copy counters, copy words, date stamps and
// version words.
std::string DumpFamily(std::string_view name);
// 0, 2 or 4: how much a name looks like a copy; lower is cleaner.
int cleanliness(std::string_view name);

// SHA-256 of the first MiB, the last MiB (files above 2 MiB) and "|<size>".
core::Result<std::string> quickHash(std::string_view path, int64_t size);

// The path itself when free, else "<stem> (n)<ext>" for the first free n >= 2.
std::string uniquePath(std::string_view path);
// Renames, or copies across volumes and removes the source only once the
// copy read back from disk hashes the same.
core::Status moveFile(const core::Context& ctx, std::string_view source, std::string_view dest,
                      fsx::Progress* progress);
// Packs path into "<path>.zip" (made unique) with Deflate level 9, reads the
// archive back, then removes the source. When the source cannot be removed
// the archive is removed again and the error returned.
core::Result<std::string> zipFile(const core::Context& ctx, std::string_view path,
                                  fsx::Progress* progress);
core::Status verifyZip(std::string_view archive);

}  // namespace modules
