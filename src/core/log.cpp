/*
 * Writes stamped lines to stderr or to the file given to SetLogFile, with one mutex over both the
 * choice and the write, so lines from several threads do not mix.
 */
#include "core/log.h"

#include <cstdarg>
#include <mutex>
#include <vector>

#include "core/timeutil.h"

namespace core {
namespace {

std::mutex g_mu;
std::FILE* g_file = nullptr;  // owned; nullptr means stderr

}  // namespace

std::string FormatLogLine(std::string_view stamp, std::string_view message) {
    std::string line;
    line.reserve(stamp.size() + message.size() + 2);
    line.append(stamp);
    line.push_back(' ');
    line.append(message);
    // An empty message still ends its line; "a\n" gets no second newline.
    if (message.empty() || message.back() != '\n') line.push_back('\n');
    return line;
}

void LogLine(std::string_view message) {
    std::string line = FormatLogLine(LogStamp(SystemClock().Now()), message);
    std::lock_guard lock(g_mu);
    std::FILE* out = g_file ? g_file : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

void Logf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    // Measuring uses up a va_list, so it gets the copy and ap stays fresh for the second pass.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, ap);
        text.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap);
    LogLine(text);
}

void SetLogFile(std::FILE* file) {
    std::lock_guard lock(g_mu);
    // Closed under the lock, so no LogLine is still writing to it; nullptr then means stderr
    // again.
    if (g_file) std::fclose(g_file);
    g_file = file;
}

}  // namespace core
