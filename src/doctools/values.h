// The values of PDF syntax as the reader gives them and the writer takes
// them, and the package's fixed errors.
//
// Arrays and dictionaries have value semantics over shared storage: a copy
// costs a reference count and the first change of a shared one copies it,
// so a value read from a document can be handed around and edited without
// touching the document's cache. Streams are records handled by reference:
// the compression pass changes a copied stream in place, in the writer.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"

namespace doctools {

// "this file is not a PDF, or it is damaged"
const core::Error& ErrNotPDF();
// "this PDF is password-protected. Remove the password first, then try again"
const core::Error& ErrEncrypted();
// "PDF syntax error": never shown to a user; callers turn it into null or a
// rebuild of the cross-reference.
const core::Error& errSyntax();
// The lexer's end of data inside a token or container.
const core::Error& errEOF();

class Value;

// A number exactly as written; its value is read only when asked for.
struct Number {
    std::string Text;
    // The text read as a decimal number, truncated toward zero (clamped to
    // the 64-bit range); 0 when the text is no decimal number.
    int64_t Int() const;
};
// A number for the writer: the integer in decimal.
Number num(int64_t n);

// Bytes in no assumed encoding.
struct String {
    std::string Bytes;
};

// A name without its slash, "#" escapes decoded.
struct Name {
    std::string Bytes;
};

struct Ref {
    int64_t Num = 0;
    int64_t Gen = 0;  // what was read; never used for lookup
};

class Array {
  public:
    Array();
    Array(std::initializer_list<Value> items);
    explicit Array(std::vector<Value> items);

    size_t size() const;
    bool empty() const;
    const Value& operator[](size_t i) const;
    const Value* begin() const;
    const Value* end() const;
    void push_back(Value v);

  private:
    std::shared_ptr<const std::vector<Value>> items_;
    std::vector<Value>& own();
};

// A map from name bytes to values, kept in byte order of the keys. A key
// whose value is null is kept (the writer writes it) but counts as absent.
class Dict {
  public:
    using Entry = std::pair<std::string, Value>;

    Dict();
    Dict(std::initializer_list<Entry> entries);
    // Entries in any order; of equal keys the last one counts.
    explicit Dict(std::vector<Entry> entries);

    // The value of key, or null.
    const Value& Get(std::string_view key) const;
    // Whether key is there with a value other than null.
    bool Has(std::string_view key) const;
    // Whether key's value is the name n.
    bool IsName(std::string_view key, std::string_view n) const;
    void Set(std::string_view key, Value v);
    void Erase(std::string_view key);
    size_t size() const;
    // In ascending byte order of the keys.
    const std::vector<Entry>& Entries() const;

  private:
    std::shared_ptr<const std::vector<Entry>> entries_;
    std::vector<Entry>& own();
};

// A stream: its dictionary and its raw, still encoded bytes. Data is a view
// into Holder, which keeps those bytes alive: for a stream read from a file
// the document's whole buffer, never a copy of the stream's part of it.
struct Stream {
    doctools::Dict Dict;
    std::string_view Data;
    std::shared_ptr<const std::string> Holder;
};
using StreamPtr = std::shared_ptr<Stream>;

// A stream that owns its data.
StreamPtr NewStream(Dict dict, std::string data);

class Value {
  public:
    Value() = default;
    Value(std::nullptr_t) {}
    // Only a real bool: no pointer turns into one by accident.
    template <class B>
    requires std::same_as<B, bool> Value(B b) : v_(b) {}
    Value(Number n) : v_(std::move(n)) {}
    Value(String s) : v_(std::move(s)) {}
    Value(Name n) : v_(std::move(n)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dict d) : v_(std::move(d)) {}
    Value(Ref r) : v_(r) {}
    Value(StreamPtr s) : v_(std::move(s)) {}

    bool IsNull() const { return v_.index() == 0; }
    // The value as kind T (bool, Number, String, Name, Array, Dict, Ref or
    // StreamPtr), or nullptr when it is of another kind.
    template <class T>
    const T* As() const {
        return std::get_if<T>(&v_);
    }
    // The stream record, or nullptr.
    Stream* AsStream() const;
    bool IsName(std::string_view n) const;

  private:
    std::variant<std::monostate, bool, Number, String, Name, Array, Dict, Ref, StreamPtr> v_;
};

}  // namespace doctools
