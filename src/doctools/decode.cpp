// Stream data: Flate with PNG and TIFF predictors.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "doctools/doc.h"

namespace doctools {

namespace {

// The first output buffer: four times the input, up to this much.
constexpr size_t kFirstGuess = size_t{16} << 20;

// Decompresses a zlib stream, keeping at most kMaxInflate bytes. A stream
// that breaks off after giving output (cut short, corrupt, a bad check
// value) gives that output; only one that gives nothing fails.
core::Result<std::string> flate(std::string_view in) {
    // The zeroed structure leaves the allocator fields null, which makes zlib use its own.
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return core::Fail("flate: cannot start decompression");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT_MAX));
    std::string out;
    size_t got = 0;
    int rc = Z_OK;
    while (got < kMaxInflate) {
        // The buffer grows only when full. A 1000-byte input starts with 4096 bytes, then 8192,
        // then 16384, as far as kMaxInflate allows. As got is below that limit here, each resize
        // gains room and inflate is never called with none.
        if (out.size() == got) {
            const size_t guess = std::min(in.size() * 4, kFirstGuess);
            out.resize(std::min(kMaxInflate, std::max({size_t{4096}, got * 2, guess})));
        }
        // Set anew on every round, because the resize may have moved the buffer.
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + got);
        zs.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - got, UINT_MAX));
        const uInt before = zs.avail_out;
        rc = inflate(&zs, Z_NO_FLUSH);
        got += before - zs.avail_out;
        // Room left after Z_OK means the input is used up.
        if (rc != Z_OK || zs.avail_out != 0) break;
    }
    const std::string msg = zs.msg ? zs.msg : "the data ends too early";
    inflateEnd(&zs);
    out.resize(got);
    // A complete stream that holds no data is not a failure: it ends with Z_STREAM_END and gives
    // an empty string.
    if (rc != Z_STREAM_END && got == 0) return core::Fail("flate: " + msg);
    return out;
}

bool isFlate(std::string_view name) {
    return name == "FlateDecode" || name == "Fl";
}

// Picks the neighbour closest to a + b - c, where a is the byte to the left, b the one above and c
// the one above left. For 10, 20 and 12 the estimate is 18 and the distances are 8, 2 and 6, so 20
// is chosen. Ties must go to a, then b, as PNG prescribes, or the decoded bytes would differ from
// what was encoded.
uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    if (pb <= pc) return static_cast<uint8_t>(b);
    return static_cast<uint8_t>(c);
}

// TIFF prediction: every byte has the byte one pixel before it in its row
// added; a last partial row stays as it is.
void untiff(std::string& data, size_t row, size_t pixel) {
    auto* d = reinterpret_cast<uint8_t*>(data.data());
    // Without the check on row, a zero row would never advance start.
    for (size_t start = 0; row > 0 && start + row <= data.size(); start += row) {
        // Runs left to right because each sum needs the already restored byte before it: 5, 1, 1
        // with a pixel of one byte becomes 5, 6, 7. Sums wrap at 256.
        for (size_t i = pixel; i < row; ++i) d[start + i] += d[start + i - pixel];
    }
}

// PNG prediction: each row starts with its type byte; a trailing partial row
// is dropped.
std::string unpng(const std::string& data, size_t row, size_t pixel) {
    // A stored row takes row + 1 bytes, the output row only row: 25 bytes with a row of 7 make 3
    // rows, and the last byte is dropped.
    const size_t rows = data.size() / (row + 1);
    std::string out(rows * row, '\0');
    auto* o = reinterpret_cast<uint8_t*>(out.data());
    const auto* in = reinterpret_cast<const uint8_t*>(data.data());
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t type = in[r * (row + 1)];
        const uint8_t* x = in + r * (row + 1) + 1;
        uint8_t* cur = o + r * row;
        // The first row has nothing above it, so its upper neighbours count as 0, as do those left
        // of the first pixel.
        const uint8_t* up = r > 0 ? cur - row : nullptr;
        for (size_t i = 0; i < row; ++i) {
            const int a = i >= pixel ? cur[i - pixel] : 0;
            const int b = up ? up[i] : 0;
            const int c = (up && i >= pixel) ? up[i - pixel] : 0;
            switch (type) {
                case 1:
                    cur[i] = static_cast<uint8_t>(x[i] + a);
                    break;
                case 2:
                    cur[i] = static_cast<uint8_t>(x[i] + b);
                    break;
                case 3:
                    // The sum is taken as int, so 200 and 100 average to 150 instead of wrapping
                    // first.
                    cur[i] = static_cast<uint8_t>(x[i] + (a + b) / 2);
                    break;
                case 4:
                    cur[i] = static_cast<uint8_t>(x[i] + paeth(a, b, c));
                    break;
                default:
                    // Type 0 and unknown types copy the byte as stored.
                    cur[i] = x[i];
                    break;
            }
        }
    }
    return out;
}

}  // namespace

core::Result<std::string> unpredict(std::string data, const PredictorParams& p) {
    if (p.Predictor <= 1) return data;
    const int64_t bpc = p.BitsPerComponent;
    // These bounds come before the multiplication and hold a row to at most 2^31 bits, or
    // 268435456 bytes.
    if (p.Colors < 1 || p.Colors > 8 || p.Columns < 1 || p.Columns > 16777216 ||
        (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)) {
        return core::Fail(errSyntax());
    }
    // Both sizes round up to whole bytes: 3 colours of 4 bits in 5 columns are 60 bits, a row of 8
    // bytes, and a pixel of 12 bits counts as 2. A pixel is thus at least 1 byte, even at 1 bit.
    const auto row = static_cast<size_t>((p.Colors * bpc * p.Columns + 7) / 8);
    const auto pixel = static_cast<size_t>((p.Colors * bpc + 7) / 8);
    if (p.Predictor == 2) {
        if (bpc != 8) return core::Fail("unsupported predictor");
        untiff(data, row, pixel);
        return data;
    }
    // Every predictor above 2 is handled alike, as the type byte of each row says which PNG filter
    // applies.
    return unpng(data, row, pixel);
}

core::Result<std::string> inflate(std::string_view data, const PredictorParams& p) {
    auto out = flate(data);
    if (!out) return out;
    return unpredict(std::move(*out), p);
}

Filters Doc::filters(const Dict& d) {
    Filters f;
    const Value filter = Resolve(d.Get("Filter"));
    if (const Name* n = filter.As<Name>()) {
        f.names.push_back(n->Bytes);
    } else if (const Array* a = filter.As<Array>()) {
        for (const Value& e : *a) {
            const Value v = Resolve(e);
            if (const Name* n = v.As<Name>()) f.names.push_back(n->Bytes);
        }
    }
    const Value parms = Resolve(d.Get("DecodeParms"));
    if (const Dict* p = parms.As<Dict>()) {
        // A single dictionary becomes entry 0 and so belongs to the first filter.
        f.parms.emplace_back(*p);
    } else if (const Array* a = parms.As<Array>()) {
        for (const Value& e : *a) {
            const Value v = Resolve(e);
            const Dict* p = v.As<Dict>();
            // An entry that is no dictionary still takes its place in the list, so later entries
            // stay lined up with their filters.
            f.parms.push_back(p ? std::optional<Dict>(*p) : std::nullopt);
        }
    }
    return f;
}

PredictorParams Doc::predictor(const Dict& parms) {
    // The values are filled in by position, so their order must match the fields of
    // PredictorParams. The fallback predictor of 1 means no prediction.
    return {intOf(parms.Get("Predictor"), 1), intOf(parms.Get("Colors"), 1),
            intOf(parms.Get("BitsPerComponent"), 8), intOf(parms.Get("Columns"), 1)};
}

// Applies the filters in the order listed, each one reading the output of the one before, and
// fails at the first that is not Flate. Data without a filter is returned as a copy.
core::Result<std::string> Doc::Decode(const Stream& s) {
    const Filters f = filters(s.Dict);
    if (f.names.empty()) return std::string(s.Data);
    std::string data;
    for (size_t i = 0; i < f.names.size(); ++i) {
        if (!isFlate(f.names[i])) return core::Fail("unsupported filter " + f.names[i]);
        // The first step reads the document's bytes in place.
        auto out = flate(i == 0 ? s.Data : std::string_view(data));
        if (!out) return out;
        data = std::move(*out);
        // Prediction is undone right after its own filter, before the next one reads the data; a
        // missing or empty entry means there is none.
        if (i < f.parms.size() && f.parms[i]) {
            auto plain = unpredict(std::move(data), predictor(*f.parms[i]));
            if (!plain) return plain;
            data = std::move(*plain);
        }
    }
    return data;
}

}  // namespace doctools
