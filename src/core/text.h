// Text helpers shared by every package: UTF-8 decoding, the simple Unicode
// lower-case mapping and case folding, quoting as the interface shows it, and the one size
// and duration formatter.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core {

constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; sets len to the bytes used (1 for an
// invalid byte, which decodes to U+FFFD).
char32_t DecodeRune(std::string_view s, size_t i, size_t& len);
void AppendRune(std::string& out, char32_t r);
bool ValidUtf8(std::string_view s);
// Invalid byte sequences replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view s);

// The Unicode simple lower-case mapping, per code point.
char32_t ToLowerRune(char32_t r);
std::string ToLower(std::string_view s);
// Appends ToLower(s) to out without a text of its own in between.
void AppendLower(std::string& out, std::string_view s);
// The Unicode simple case folding, per code point (the final sigma folds to
// sigma, the Kelvin sign to k), as NTFS matches names.
char32_t FoldRune(char32_t r);
// Equal under simple case folding.
bool EqualFold(std::string_view a, std::string_view b);
// A letter of any script, a mark that spells one (general categories L, Mn,
// Mc) or a decimal digit (Nd).
bool IsLetterOrDigit(char32_t r);

// Double-quoted with backslash escapes (\a \b \f \n \r \t \v \\ \" and \x, \u,
// \U for bytes and characters that do not print).
std::string Quote(std::string_view s);

// "%d B" below 1024, else "%.1f %cB" in 1024 steps with K, M, G, T, P, E.
std::string Human(int64_t bytes);
// "1 item", "0 items", "2 copies", "2 days": a count with its word.
std::string Plural(int64_t n, std::string_view word);

// "1m30s", "2h0m0s", "1.5s", "250ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

std::string TrimSpace(std::string_view s);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// The pieces of s between runs of ASCII white space; none for a blank text.
std::vector<std::string> Fields(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
bool HasSuffixFold(std::string_view s, std::string_view suffix);
bool HasPrefixFold(std::string_view s, std::string_view prefix);

}  // namespace core
