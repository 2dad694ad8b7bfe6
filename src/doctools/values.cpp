/*
 * Implements PDF values as cheap copies over shared storage, and reads number text on request.
 * Arrays and dictionaries point to their contents, and a change goes through own, which first
 * copies contents that another holder shares. Dictionary entries stay sorted with no key twice,
 * which the binary searches in Get, Set and Erase rely on. Streams differ: a Value points to the
 * record itself, so a change made through AsStream is seen by all its holders.
 */
#include "doctools/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace doctools {

const core::Error& ErrNotPDF() {
    static const core::Error e = core::Error::New("this file is not a PDF, or it is damaged");
    return e;
}

const core::Error& ErrEncrypted() {
    static const core::Error e = core::Error::New(
        "this PDF is password-protected. Remove the password first, then try again");
    return e;
}

const core::Error& errSyntax() {
    static const core::Error e = core::Error::New("PDF syntax error");
    return e;
}

const core::Error& errEOF() {
    static const core::Error e = core::Error::New("unexpected EOF");
    return e;
}

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The length of the run of digits at s[i].
size_t digitsAt(std::string_view s, size_t i) {
    size_t n = 0;
    while (i + n < s.size() && isDigit(s[i + n])) ++n;
    return n;
}

// Whether s is a decimal number: a sign, digits with an optional point (or a
// point and digits), and an optional exponent.
bool isDecimal(std::string_view s) {
    // Accepts 12., .5 and +3e-2; refuses a lone point, 1e and text with anything left over after
    // the number.
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    const size_t whole = digitsAt(s, i);
    i += whole;
    size_t frac = 0;
    if (i < s.size() && s[i] == '.') {
        frac = digitsAt(s, i + 1);
        i += 1 + frac;
    }
    if (whole == 0 && frac == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const size_t exp = digitsAt(s, i);
        if (exp == 0) return false;
        i += exp;
    }
    return i == s.size();
}

// Whether the decimal number s (signed, maybe with an exponent) is at least
// 1 in size: its leading non-zero digit's power of ten is not negative.
bool atLeastOne(std::string_view s) {
    // Expects text that passed isDecimal, so s[0] and the exponent's first character exist. For
    // 0.05e2 the zeros give power -2, the exponent adds 2, and the result 0 means at least 1; the
    // number is 5.
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    while (i < s.size() && s[i] == '0') ++i;
    int64_t power = static_cast<int64_t>(digitsAt(s, i)) - 1;
    i += digitsAt(s, i);
    if (power < 0 && i < s.size() && s[i] == '.') {
        ++i;
        for (; i < s.size() && s[i] == '0'; ++i) --power;
        if (i == s.size() || !isDigit(s[i])) return false;  // zero
    }
    const size_t e = s.find_first_of("eE");
    if (e == s.npos) return power >= 0;
    std::string_view exp = s.substr(e + 1);
    const bool negative = exp[0] == '-';
    if (exp[0] == '+' || exp[0] == '-') exp.remove_prefix(1);
    int64_t x = 0;
    // The cap keeps a very long exponent from overflowing x.
    for (char c : exp) x = std::min<int64_t>(x * 10 + (c - '0'), int64_t{1} << 40);
    return power + (negative ? -x : x) >= 0;
}

}  // namespace

int64_t Number::Int() const {
    std::string_view s = Text;
    // The common case, offsets and counts: plain digits that fit.
    if (!s.empty() && s.size() <= 18 && digitsAt(s, 0) == s.size()) {
        // Eighteen digits stay below 2^63, so v cannot overflow.
        int64_t v = 0;
        for (char c : s) v = v * 10 + (c - '0');
        return v;
    }
    if (!isDecimal(s)) return 0;
    // from_chars takes a leading minus but not a leading plus.
    if (s[0] == '+') s.remove_prefix(1);
    double d = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec == std::errc::result_out_of_range) {
        // Beyond a double: far too large, or so close to zero that it is 0.
        if (!atLeastOne(s)) return 0;
        return s[0] == '-' ? std::numeric_limits<int64_t>::min()
                           : std::numeric_limits<int64_t>::max();
    }
    if (ec != std::errc() || end != s.data() + s.size()) return 0;
    d = std::trunc(d);
    // As a double this constant is 2^63, the first value that does not fit, so it is clamped too;
    // the cast below would be undefined for it.
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

Number num(int64_t n) {
    return Number{std::to_string(n)};
}

namespace {
// One empty vector serves the default-made arrays and saves an allocation. This static pointer
// keeps its use count above 1, so own copies it before a push_back and the shared one stays empty.
const std::shared_ptr<const std::vector<Value>>& noItems() {
    static const auto none = std::make_shared<const std::vector<Value>>();
    return none;
}
const std::shared_ptr<const std::vector<Dict::Entry>>& noEntries() {
    static const auto none = std::make_shared<const std::vector<Dict::Entry>>();
    return none;
}
const Value& nullValue() {
    static const Value null;
    return null;
}
}  // namespace

Array::Array() : items_(noItems()) {}
Array::Array(std::initializer_list<Value> items)
    : items_(std::make_shared<const std::vector<Value>>(items)) {}
Array::Array(std::vector<Value> items)
    : items_(std::make_shared<const std::vector<Value>>(std::move(items))) {}

size_t Array::size() const {
    return items_->size();
}
bool Array::empty() const {
    return items_->empty();
}
const Value& Array::operator[](size_t i) const {
    return (*items_)[i];
}
const Value* Array::begin() const {
    return items_->data();
}
const Value* Array::end() const {
    return items_->data() + items_->size();
}
void Array::push_back(Value v) {
    own().push_back(std::move(v));
}

// Copies shared storage before its first change.
std::vector<Value>& Array::own() {
    // A count of 1 means no other array holds the storage. The copy is one level deep: nested
    // arrays and dictionaries stay shared until changed themselves, and nested streams remain the
    // same records.
    if (items_.use_count() != 1) items_ = std::make_shared<const std::vector<Value>>(*items_);
    return const_cast<std::vector<Value>&>(*items_);
}

Dict::Dict() : entries_(noEntries()) {}
Dict::Dict(std::initializer_list<Entry> entries) : Dict() {
    // Going through Set puts the entries in order and lets the last of equal keys win.
    for (const auto& [k, v] : entries) Set(k, v);
}

Dict::Dict(std::vector<Entry> entries) {
    // The sort has to be stable: A=1, B=2, A=3 becomes A=1, A=3, B=2 with the later A still last,
    // and the loop then leaves A=3, B=2.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    // Keeps the last of each run of equal keys.
    std::vector<Entry> kept;
    kept.reserve(entries.size());
    for (auto& e : entries) {
        if (!kept.empty() && kept.back().first == e.first) {
            kept.back().second = std::move(e.second);
        } else {
            kept.push_back(std::move(e));
        }
    }
    entries_ = std::make_shared<const std::vector<Entry>>(std::move(kept));
}

namespace {
auto keyLess = [](const Dict::Entry& e, std::string_view key) { return e.first < key; };
}

const Value& Dict::Get(std::string_view key) const {
    // The result points into this dictionary's storage, so it should not be used after a Set or
    // Erase on it.
    auto it = std::lower_bound(entries_->begin(), entries_->end(), key, keyLess);
    if (it == entries_->end() || it->first != key) return nullValue();
    return it->second;
}

bool Dict::Has(std::string_view key) const {
    return !Get(key).IsNull();
}

bool Dict::IsName(std::string_view key, std::string_view n) const {
    return Get(key).IsName(n);
}

void Dict::Set(std::string_view key, Value v) {
    // own may replace the vector, so it has to run before the search yields an iterator.
    auto& e = own();
    auto it = std::lower_bound(e.begin(), e.end(), key, keyLess);
    if (it != e.end() && it->first == key) {
        it->second = std::move(v);
        return;
    }
    e.emplace(it, std::string(key), std::move(v));
}

void Dict::Erase(std::string_view key) {
    auto it = std::lower_bound(entries_->begin(), entries_->end(), key, keyLess);
    if (it == entries_->end() || it->first != key) return;
    // The search ran on the shared storage, so erasing an absent key copies nothing. The place is
    // kept as an index because own may move the entries to a new vector.
    const auto at = it - entries_->begin();
    auto& e = own();
    e.erase(e.begin() + at);
}

size_t Dict::size() const {
    return entries_->size();
}

const std::vector<Dict::Entry>& Dict::Entries() const {
    return *entries_;
}

std::vector<Dict::Entry>& Dict::own() {
    if (entries_.use_count() != 1) {
        entries_ = std::make_shared<const std::vector<Entry>>(*entries_);
    }
    return const_cast<std::vector<Entry>&>(*entries_);
}

StreamPtr NewStream(Dict dict, std::string data) {
    auto holder = std::make_shared<const std::string>(std::move(data));
    // The view is taken from the string in its final place. A short string keeps its bytes inside
    // the object, so a view taken before the move would point at the old one.
    return std::make_shared<Stream>(Stream{std::move(dict), *holder, holder});
}

Stream* Value::AsStream() const {
    const StreamPtr* s = As<StreamPtr>();
    return s ? s->get() : nullptr;
}

bool Value::IsName(std::string_view n) const {
    const Name* name = As<Name>();
    return name && name->Bytes == n;
}

}  // namespace doctools
