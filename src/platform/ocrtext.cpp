// The text part of the recognition scripts' marker protocol. Kept apart from
// the runner: it needs no Windows call, so the fuzz targets build it as it is.
#include "core/text.h"
#include "platform/powershell.h"

namespace platform {

std::optional<OCRResult> ocrText(std::string_view out) {
    constexpr std::string_view kText = "VQOCR:TEXT";
    size_t at = out.find("VQOCR:TEXT\n");
    size_t skip = kText.size() + 1;
    if (at == std::string_view::npos) {
        at = out.find(kText);
        skip = kText.size();
    }
    if (at == std::string_view::npos) return std::nullopt;
    OCRResult result;
    result.Text = core::TrimSpace(out.substr(at + skip));
    constexpr std::string_view kLang = "VQOCR:LANG=";
    if (size_t l = out.find(kLang); l != std::string_view::npos) {
        size_t begin = l + kLang.size();
        size_t end = out.find('\n', begin);
        result.Lang = core::TrimSpace(out.substr(begin, end - begin));
    }
    return result;
}

}  // namespace platform
