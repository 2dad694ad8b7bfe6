// Gzip files written and read piece by piece, for records too large to hold
// twice in memory (the file index): the writer compresses as it goes, the
// reader inflates as it is asked.
#pragma once

#include <cstddef>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

class GzipFileWriter {
  public:
    // Creates or truncates path; level is zlib's (1 fastest .. 9 smallest).
    static Result<std::unique_ptr<GzipFileWriter>> Create(std::string_view path, int level);
    ~GzipFileWriter();
    GzipFileWriter(const GzipFileWriter&) = delete;
    GzipFileWriter& operator=(const GzipFileWriter&) = delete;

    Status Write(std::string_view data);
    // Ends the stream and closes the file: the first error of writing, ending
    // the stream or closing the file, in that order.
    Status Close();

  private:
    GzipFileWriter() = default;
    Status deflateSome(int flush);
    struct State;
    std::unique_ptr<State> st_;
};

// What a read of a damaged or cut gzip stream wraps (an error reading the
// file itself does not).
const Error& ErrDamagedGzip();

class GzipFileReader {
  public:
    // Opens path; the header is checked by the first Read.
    static Result<std::unique_ptr<GzipFileReader>> Open(std::string_view path);
    ~GzipFileReader();
    GzipFileReader(const GzipFileReader&) = delete;
    GzipFileReader& operator=(const GzipFileReader&) = delete;

    // Up to n inflated bytes into buf; 0 only at the end of the stream. A
    // damaged or cut stream is an error.
    Result<size_t> Read(char* buf, size_t n);
    // The stream has ended (its trailer checked).
    bool AtEnd() const;

  private:
    GzipFileReader() = default;
    struct State;
    std::unique_ptr<State> st_;
};

}  // namespace core
