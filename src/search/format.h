// The index while it is filled, and the byte layout of the index file and of
// the build's checkpoint: little-endian fixed-width integers, counts and
// byte lengths as unsigned 64-bit numbers, texts as a byte length and the
// UTF-8 bytes. The reader takes nothing on trust: a record is accepted only
// when it reads back whole and every column fits the others.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "search/index.h"

namespace search {

// "the file index is full"
const core::Error& ErrIndexFull();
// What every record that does not read back whole wraps.
const core::Error& ErrDamagedRecord();

// The columns of an index being filled: while a build runs, Off holds one
// start offset per entry; Finish appends the end offset.
struct Draft {
    std::vector<std::string> Roots;
    Stamp Built;
    int64_t Took = 0;
    std::string Names;
    std::string Lower;
    std::vector<uint32_t> Off;
    std::vector<int32_t> Parent;
    std::vector<int64_t> Size;
    std::vector<int64_t> Mod;
    std::vector<bool> Dir;
    std::vector<bool> Gone;
    std::vector<std::string> SkippedPaths;

    int Len() const { return static_cast<int>(Parent.size()); }
    // Appends one entry; the new id is Len() - 1. Fails when ids or name
    // offsets would leave their 32-bit range.
    core::Status Add(std::string_view name, int32_t parent, int64_t size, int64_t mod, bool dir);
    // Cuts the columns back to the first n entries.
    void Truncate(int n);
};

// A finished draft (Off already ends with the end offset) as a record;
// the columns move, with no slack left in them.
Index Freeze(Draft&& d);

// One unit of the walked build.
struct Chunk {
    std::string Path;
    std::string Root;
};

// The build's checkpoint.
struct Partial {
    std::vector<std::string> Roots;
    std::vector<Chunk> Chunks;
    std::vector<std::string> Done;                 // sorted
    std::unordered_map<std::string, int32_t> IDs;  // normalised folder path to id
    Draft Index;                                   // Off holds one element per entry
    Stamp Started;
    std::vector<std::string> Skipped;
};

// One live file-system event.
struct Change {
    std::string Path;
    bool Remove = false;
};

// The change log beside the index file: the changes live editing applied
// since the file was last written, appended batch by batch and applied again
// when the index is next loaded. A change is a path to look at afresh, so a
// log may hold a path twice, or one the file already has, at no harm. Its
// bytes: the header, then per change a flag byte (1: the path is known to
// be removed), the path as a text and the CRC-32 of both as an unsigned
// 32-bit number.
std::string_view ChangeLogHeader();
// Appends the bytes of one change's record.
void EncodeChange(std::string& out, const Change& c);
struct ChangeLog {
    std::vector<Change> Changes;
    // The bytes of the header and the whole records: a record cut short or
    // damaged ends the log, and what comes before it stands.
    size_t Good = 0;
};
// A log without the header holds nothing (Good 0).
ChangeLog DecodeChangeLog(std::string_view bytes);

// Where encoded bytes go and where they come from.
class RecordSink {
  public:
    virtual ~RecordSink() = default;
    virtual core::Status Write(std::string_view bytes) = 0;
};
class RecordSource {
  public:
    virtual ~RecordSource() = default;
    // Up to n bytes; 0 at the end.
    virtual core::Result<size_t> Read(char* buf, size_t n) = 0;
};

core::Status WriteIndex(RecordSink& out, const Index& x);
core::Status WritePartial(RecordSink& out, const Partial& p);

// The record of an index file; the source must end right after it.
core::Result<Index> ReadIndex(RecordSource& in);
core::Result<Partial> ReadPartial(RecordSource& in);

// In-memory ends, for tests and fuzzing.
class StringSink : public RecordSink {
  public:
    core::Status Write(std::string_view bytes) override;
    std::string Bytes;
};
class StringSource : public RecordSource {
  public:
    explicit StringSource(std::string_view bytes) : rest_(bytes) {}
    core::Result<size_t> Read(char* buf, size_t n) override;

  private:
    std::string_view rest_;
};

}  // namespace search
