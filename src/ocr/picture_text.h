// Text from pictures for the Library's "Copy text": the recognition of one
// picture through the Windows engine (OCR), with the answers kept in memory
// and one recognition at a time across the program, since each one starts
// PowerShell with the Windows Runtime. Nothing is written to disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"

namespace ocr {

// What a picture's text is, as the route replies it.
struct ocrResult {
    std::string Text;   // the recognised lines joined by line feeds
    std::string Lang;   // the engine's language tag
    int64_t Chars = 0;  // code points of Text
    int64_t Lines = 0;  // line-feed-separated lines; 0 for an empty text
};
// {"text","lang" (left out when empty),"chars","lines"}.
core::Json ToJson(const ocrResult& r);

// The answers kept: the most recent 64 in the order first stored.
inline constexpr size_t kOCRKept = 64;
// The longest one recognition may take.
inline constexpr std::chrono::seconds kOCRTimeout{60};

// The key of a picture as it is now: the lower-case hexadecimal SHA-1 of
// "<normalised path>|<size>|<modification time in ns since 1970>", so a
// changed or replaced file gets a new key.
std::string ocrKey(std::string_view normPath, int64_t size, int64_t modNanos);

// The kept answer for key, if any.
std::optional<ocrResult> ocrCacheGet(const std::string& key);
// Keeps an answer. A new key past kOCRKept pushes out the oldest; an existing
// key keeps its place (first in, first out, not least recently used).
void ocrCachePut(const std::string& key, ocrResult result);

// The text of the picture at path: the kept answer for key, else a
// recognition once the program's one slot is free. The slot is waited for
// while ctx runs (its error when it ends first); once it is held the kept
// answers are looked at again, so two asks for the same picture at once
// recognise it once. Errors are never kept.
core::Result<ocrResult> ReadPictureText(const core::Context& ctx, const std::string& key,
                                        std::string_view path);

// For tests: forgets every kept answer.
void ocrResetForTests();

}  // namespace ocr
