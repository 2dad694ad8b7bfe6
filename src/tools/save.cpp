// Saving what a tool made: a new file beside the input, else in Documents,
// created exclusively so that no file is ever replaced, and removed again
// through its own handle when it cannot be written whole.
#include "core/text.h"
#include "core/winpath.h"
#include "platform/bigfile.h"
#include "platform/paths.h"
#include "platform/remove.h"
#include "tools/tools.h"

namespace tools {

namespace {

// The bytes of the input's name a new name keeps.
constexpr size_t kStemBytes = 120;
// Names tried per folder: "stem (suffix).ext", then " 2" to " 499".
constexpr int kMaxNumber = 499;

// The input's name without its extension, cut to kStemBytes bytes between
// two characters.
std::string stemOf(std::string_view src) {
    const size_t slash = src.find_last_of("\\/");
    std::string_view name = slash == std::string_view::npos ? src : src.substr(slash + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) {
        name = name.substr(0, dot);
    }
    return core::Utf8Prefix(name, kStemBytes);
}

std::string nameFor(std::string_view stem, std::string_view suffix, int j, std::string_view ext) {
    std::string name = std::string(stem) + " (" + std::string(suffix) + ")";
    if (j >= 2) name += " " + std::to_string(j);
    return name + std::string(ext);
}

// Writes data into the new file; a file that cannot be written whole is
// removed through its own handle, so nothing else can be taken for it (a
// failed close leaves only the path).
core::Status writeWhole(platform::BigFile& f, const std::string& path, std::string_view data) {
    auto written = f.Write(data);
    if (written) written = f.Flush();
    if (!written) {
        (void)f.DeleteOnClose();
        (void)f.Close();
        return written;
    }
    if (auto closed = f.Close(); !closed) {
        (void)platform::RemoveFile(path);
        return closed;
    }
    return core::Ok();
}

// The first free name in folder: the new file's path, nothing when every
// name is taken, or the error that ended the try.
core::Result<std::optional<std::string>> saveIn(std::string_view folder, std::string_view stem,
                                                std::string_view suffix, std::string_view ext,
                                                std::string_view data) {
    for (int j = 1; j <= kMaxNumber; ++j) {
        const std::string path = core::JoinPath(folder, nameFor(stem, suffix, j, ext));
        auto f = platform::BigFile::CreateNew(path);
        if (!f && platform::IsAlreadyExists(f.error())) continue;
        if (!f) return core::Fail(f.error());
        if (auto st = writeWhole(*f, path, data); !st) return core::Fail(st.error());
        return std::optional<std::string>(path);
    }
    return std::optional<std::string>();
}

}  // namespace

core::Result<std::string> toolSave(std::string_view src, std::string_view suffix,
                                   std::string_view ext, std::string_view data) {
    const std::string stem = stemOf(src);
    std::optional<core::Error> last;
    for (const std::string& folder : {core::DirName(src), platform::KnownFolder("Documents")}) {
        auto saved = saveIn(folder, stem, suffix, ext, data);
        if (saved && *saved) return **saved;
        if (!saved) last = saved.error();
    }
    if (!last)
        return core::Fail("the new file could not be saved: too many files with the same name");
    return core::Fail(core::Error::Wrap("the new file could not be saved", *last));
}

}  // namespace tools
