// The program's log: one plain-text line per event with the local date and
// time in front ("2006/01/02 15:04:05 message"). Lines go to the standard
// error stream until the program entry hands the log a file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace core {

// Writes one event. A message of several lines carries the date and time only
// on its first line; a line break is added when the message has none.
void LogLine(std::string_view message);
// printf-style LogLine.
void Logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Sends the log to file (which the log then owns and closes), or back to the
// standard error stream with nullptr. The previous file is closed.
void SetLogFile(std::FILE* file);

// The formatted line as LogLine writes it at the given stamp; for tests.
std::string FormatLogLine(std::string_view stamp, std::string_view message);

}  // namespace core
