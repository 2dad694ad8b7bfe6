// Stand-ins for the few Windows-only platform calls that the portable
// sources built into the fuzz targets reach. They keep the fuzz build off
// <windows.h>; none but the zero-filled pages is on the path of the inputs
// fuzzed here.
#include <cstdlib>
#include <string>

#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/pages.h"

namespace platform {

namespace {
core::Error unavailable() {
    return core::Error::New("not available in the fuzz build");
}
}  // namespace

// calloc's memory is zero-filled as the system's pages are.
void* ZeroPages(size_t bytes) {
    return std::calloc(bytes ? bytes : 1, 1);
}

void FreePages(void* p, size_t) {
    std::free(p);
}

const core::Error& ErrInvalidArgument() {
    static const core::Error e = core::Error::New("invalid argument");
    return e;
}

core::Result<std::string> FullPath(std::string_view path) {
    return std::string(path);
}

core::Result<FileInfo> Lstat(std::string_view) {
    return core::Fail(unavailable());
}

core::Result<std::vector<FileInfo>> ReadDir(std::string_view) {
    return core::Fail(unavailable());
}

// Only names snapshot folders, which the fuzz targets never reach.
std::string Sha1(std::string_view) {
    return std::string(20, '\0');
}

std::string HexLower(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace platform
