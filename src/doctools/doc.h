// One opened PDF: the whole file held once in memory, its cross-reference,
// its objects parsed lazily and cached, and its pages.
//
// The reader is tolerant: a bad object reads as null, a wrong stream length
// is repaired, a broken compressed stream gives what it could, and a
// damaged cross-reference is rebuilt by scanning the file. A Doc is used by
// one task at a time: reading fills its caches.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "doctools/values.h"

namespace doctools {

// Where an object lives.
struct xrefEntry {
    int typ = 0;      // 0 free, 1 at a byte offset, 2 inside an object stream
    int64_t off = 0;  // type 1: the offset of its header; type 2: the object stream's number
    int64_t idx = 0;  // type 2: its position in that object stream
};

// One page as the page walk found it.
struct Page {
    // How the page object was reached; {0, 0} when it stood there directly.
    doctools::Ref Ref;
    // The page object's own entries plus the inherited attributes it lacks.
    doctools::Dict Dict;
};

// Predictor, Colors, BitsPerComponent and Columns of a Flate stream.
struct PredictorParams {
    int64_t Predictor = 1;
    int64_t Colors = 1;
    int64_t BitsPerComponent = 8;
    int64_t Columns = 1;
};

// A stream's filters and their parameters, in order; a parameter entry may
// be absent.
struct Filters {
    std::vector<std::string> names;
    std::vector<std::optional<Dict>> parms;
};

// At most this much output of one Flate step is kept.
inline constexpr size_t kMaxInflate = size_t{1} << 30;
// Open refuses larger files.
inline constexpr int64_t kMaxFileBytes = 734003200;

class Doc {
  public:
    // The newest trailer (or the one a rebuild put together).
    Dict Trailer;

    // The object with that number, or null; each object is parsed once.
    Value Get(int64_t num);
    // The value with references followed (at most 19 lookups), or null.
    Value Resolve(const Value& v);
    // The stream's data with its filters undone.
    core::Result<std::string> Decode(const Stream& s);
    // The pages in reading order.
    core::Result<std::vector<Page>> Pages();

    // --- The reader's own steps, for the rest of the package and its tests.

    // The indirect object whose header is at off: its number and value.
    struct Located {
        int64_t num = 0;
        Value value;
    };
    core::Result<Located> objectAt(int64_t off);
    // A Number's integer value after Resolve, else def.
    int64_t intOf(const Value& v, int64_t def);
    // The values of an object stream, one slot per object (empty when it
    // cannot be read).
    const std::vector<Value>& objectStream(int64_t num);
    Filters filters(const Dict& d);
    PredictorParams predictor(const Dict& parms);

    core::Status loadXref();
    core::Result<Dict> xrefSection(int64_t off);
    core::Status rebuild();
    bool rootOK();

    std::string_view bytes() const { return *data_; }
    const xrefEntry* xrefOf(int64_t num) const;

  private:
    friend core::Result<Doc> Parse(std::string data);

    std::shared_ptr<const std::string> data_;
    std::unordered_map<int64_t, xrefEntry> xref_;
    std::unordered_map<int64_t, Value> cache_;
    std::unordered_map<int64_t, std::vector<Value>> objstm_;
    std::unordered_set<int64_t> busy_;

    Value fetch(const xrefEntry& e, int64_t num);
    core::Result<StreamPtr> streamFrom(const Dict& d, int64_t num, size_t start);
    std::optional<int64_t> streamLength(const Dict& d, int64_t self);
    // Records an entry unless the number has one: the newest section is
    // read first, so the newest definition wins.
    void setXref(int64_t num, xrefEntry e);
    core::Status classicTable(size_t pos, Dict& trailer);
    core::Result<Dict> xrefStream(size_t pos);
    void forget();
    void scanHeaders();
    void indexObjectStreams();
    void findCatalog();
    void walk(const Value& node, const Dict& inherited, int depth, std::vector<Page>& pages,
              std::unordered_set<int64_t>& visited);
};

// Opens a PDF file: "that file was not found", "this PDF is too large for
// this tool (over 700 MB)", the file system's read error, or Parse's errors.
core::Result<Doc> Open(std::string_view path);
// The document over the whole file's bytes: ErrNotPDF or ErrEncrypted.
core::Result<Doc> Parse(std::string data);
// Open, then Pages: the number of pages.
core::Result<int64_t> PageCount(std::string_view path);

// Flate-decompresses a zlib stream, then undoes the predictor.
core::Result<std::string> inflate(std::string_view data, const PredictorParams& p);
// Undoes a TIFF (2) or PNG (3 and above) predictor.
core::Result<std::string> unpredict(std::string data, const PredictorParams& p);

}  // namespace doctools
