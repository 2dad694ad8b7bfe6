// A plain text of a value for the tests' tables: numbers as written,
// strings and names with their raw bytes.
#pragma once

#include <string>

#include "doctools/values.h"

namespace pdftest {

inline std::string Show(const doctools::Value& v) {
    using namespace doctools;
    if (const Number* n = v.As<Number>()) return n->Text;
    if (const Ref* r = v.As<Ref>())
        return std::to_string(r->Num) + " " + std::to_string(r->Gen) + " R";
    if (const Name* n = v.As<Name>()) return "/" + n->Bytes;
    if (const String* s = v.As<String>()) return "(" + s->Bytes + ")";
    if (const bool* b = v.As<bool>()) return *b ? "true" : "false";
    if (const Array* a = v.As<Array>()) {
        std::string out = "[";
        for (size_t i = 0; i < a->size(); ++i) out += (i ? " " : "") + Show((*a)[i]);
        return out + "]";
    }
    if (const Dict* d = v.As<Dict>()) {
        std::string out = "<<";
        for (const auto& [k, value] : d->Entries()) out += "/" + k + " " + Show(value);
        return out + ">>";
    }
    if (v.AsStream()) return "stream";
    return "null";
}

}  // namespace pdftest
