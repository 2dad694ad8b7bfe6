// Files that other programs write and the finders read: a phone backup's
// Info.plist, Chromium's "Local State", Ollama manifests and Store app
// manifests. The first byte of the input chooses the reader (modulo 4: "0"
// to "3"), the rest is the file.
#include <string>
#include <string_view>

#include "modules/names.h"
#include "modules/readers.h"
#include "targets/targets.h"

namespace {

size_t chars(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

bool plain(std::string_view value, size_t most) {
    return value.find('<') == std::string_view::npos && chars(value) <= most;
}

}  // namespace

namespace fuzz {

bool AppFiles(Input in) {
    if (in.empty()) return true;
    const std::string_view text(reinterpret_cast<const char*>(in.data()) + 1, in.size() - 1);
    switch (in[0] % 4) {
        case 0: {
            auto facts = modules::phoneBackupFacts(text);
            bool ok = Check(plain(facts.Device, 80), "a device name is 1 to 80 plain characters");
            return Check(plain(facts.Product, 40), "a product type is 1 to 40 plain characters") &&
                   ok;
        }
        case 1:
            (void)modules::localStateNames(text);
            return true;
        case 2:
            if (auto layers = modules::ollamaLayers(text)) {
                for (const auto& d : *layers) (void)modules::isSha256Digest(d);
            }
            return true;
        default:
            return Check(modules::manifestDisplayName(text).find('<') == std::string::npos,
                         "a display name holds no markup");
    }
}

}  // namespace fuzz
