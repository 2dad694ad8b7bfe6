// Copying objects from a document into a writer, and joining chosen pages
// of several documents into a new file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "doctools/doc.h"
#include "doctools/writer.h"

namespace doctools {

// One copy from one source document into one writer: objects get new
// numbers as they are reached and are copied depth first by drain. Stream
// data is shared with the source, never copied or encoded again.
struct copier {
    Doc& src;
    Writer& w;
    std::unordered_map<int64_t, Ref> m;  // source number -> number in the writer
    std::vector<int64_t> queue;          // numbered in the writer, not copied yet
    // References to pages and page-tree nodes are dropped: a page that was
    // not chosen, or the source's page tree, is never pulled in.
    bool pagesOnly = false;
    // Told of every stream copied: the source, its copy and the copy's number.
    std::function<void(const Stream& from, const StreamPtr& copy, Ref at)> onStream;

    // The reference's number in the writer (null for a broken reference).
    Value ref(Ref r);
    // The value with its references renumbered; nesting past the depth
    // limit is cut to null.
    Value val(const Value& v, int depth);
    // Copies every queued object.
    void drain();
};

// One input of Join: a document and its chosen pages as indexes from 0, in
// the order wanted (repeats allowed). No list means every page; an empty
// list means none.
struct Part {
    doctools::Doc* Doc = nullptr;
    std::optional<std::vector<int64_t>> Pages;
};

struct Joined {
    std::string Data;  // the new file
    int64_t Pages = 0;
};

// A new document of the chosen pages of every part, in order. Only pages
// and what they reference are carried over.
core::Result<Joined> Join(std::span<const Part> parts);

}  // namespace doctools
