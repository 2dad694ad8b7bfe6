// Velmarind's entry point.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/paths.h"

namespace {

constexpr const char* kUsage =
    "usage: Velmarind [--version] [--help]\n"
    "  --version   print the version and exit\n"
    "  --help      print this help and exit\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--version" || arg == "-version") {
            std::printf("%s\n", VQ_VERSION);
            return 0;
        }
        if (arg == "--help" || arg == "-help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "unknown option %s\n%s", argv[i], kUsage);
        return 2;
    }
    std::printf("Velmarind %s\ndata folder: %s\n", VQ_VERSION, platform::AppDir().c_str());
    std::fflush(stdout);
    return 0;
}
