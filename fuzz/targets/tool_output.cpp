// What other programs print and the finders and tasks read: the
// restore-point list, the task list's CSV, the text recognition scripts'
// markers and the Store app list (JSON, then a zero byte and the text every
// app manifest reads as). The first byte of the input chooses the reader
// (modulo 4: "0" to "3"), the rest is the output.
#include <string>
#include <string_view>

#include "admin/admin.h"
#include "modules/readers.h"
#include "platform/powershell.h"
#include "platform/process.h"
#include "targets/targets.h"

namespace fuzz {

bool ToolOutput(Input in) {
    if (in.empty()) return true;
    const std::string_view text(reinterpret_cast<const char*>(in.data()) + 1, in.size() - 1);
    switch (in[0] % 4) {
        case 0: {
            auto seqs = admin::restorePointNumbers(text);
            bool ok = true;
            for (size_t i = 0; i < seqs.size(); ++i) {
                ok &= Check(seqs[i] > 0, "restore points are numbered from 1");
                ok &= Check(i == 0 || seqs[i - 1] < seqs[i], "restore points ascend, each once");
            }
            return ok;
        }
        case 1: {
            bool ok = true;
            for (const auto& p : platform::ParseTasklist(text)) {
                ok &= Check(p.MemK >= 0, "memory is never negative");
            }
            return ok;
        }
        case 2:
            if (auto r = platform::ocrText(text)) {
                return Check(r->Lang.find('\n') == std::string::npos,
                             "the language tag is one line");
            }
            return true;
        default: {
            const size_t cut = text.find('\0');
            const std::string manifest(cut == std::string_view::npos ? std::string_view()
                                                                     : text.substr(cut + 1));
            auto apps = modules::storeAppsFromJson(
                text.substr(0, cut),
                [&](const std::string&) -> std::optional<std::string> { return manifest; });
            bool ok = true;
            for (const auto& a : apps) ok &= Check(a.Kind == "store", "a Store app is kind store");
            return ok;
        }
    }
}

}  // namespace fuzz
