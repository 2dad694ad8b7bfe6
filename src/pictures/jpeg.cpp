// The one place libjpeg-turbo is called. Its errors end a decode or an
// encode through longjmp back into the function that started it; nothing
// with a destructor is made between the setjmp and the end of the work.
#include "pictures/jpeg.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace pictures {

namespace {

// errorExit casts the jpeg_error_mgr pointer back to this struct, so mgr has to stay the first
// member.
struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
    // The message is formatted into err before the jump, so the catching function can still read
    // it after destroying cinfo.
    auto* err = reinterpret_cast<ErrorJump*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (such as data ending early) leave the decode going, as the other
// reader does, and print nothing.
void quiet(j_common_ptr, int) {}

// Runs before jpeg_create_*, which can itself report an error through cinfo->err.
void catchErrors(j_common_ptr cinfo, ErrorJump& err) {
    cinfo->err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = errorExit;
    err.mgr.emit_message = quiet;
}

bool isCmyk(J_COLOR_SPACE in) {
    return in == JCS_CMYK || in == JCS_YCCK;
}

// A false here makes simJpegRows return false before the sink is touched. Luma refuses RGB files
// because they store no Y plane to hand out; CMYK and YCCK pass only with Keep.
bool takes(J_COLOR_SPACE in, SimJpegOut out) {
    if (out == SimJpegOut::Luma) return in == JCS_GRAYSCALE || in == JCS_YCbCr;
    if (out == SimJpegOut::Keep && isCmyk(in)) return true;
    return in == JCS_GRAYSCALE || in == JCS_YCbCr || in == JCS_RGB;
}

// Relies on takes having passed. For a YCbCr file, greyscale output is the stored Y plane itself,
// with no colour conversion. YCCK comes out as CMYK, which cmykToRgba then finishes.
J_COLOR_SPACE outputFor(J_COLOR_SPACE in, SimJpegOut out) {
    if (out == SimJpegOut::Luma || (out == SimJpegOut::Keep && in == JCS_GRAYSCALE)) {
        return JCS_GRAYSCALE;
    }
    return out == SimJpegOut::Keep && isCmyk(in) ? JCS_CMYK : JCS_EXT_RGBA;
}

// CMYK samples of a row turned into opaque RGBA in place. Files with an
// Adobe marker store the inks inverted, as Photoshop writes them.
void cmykToRgba(uint8_t* row, size_t w, bool inverted) {
    for (size_t x = 0; x < w; ++x) {
        uint8_t* p = row + x * 4;
        // k is read before p[3] is overwritten with the opaque alpha. The 127 rounds to nearest:
        // ink 200 with k 128 gives (25600 + 127) / 255 = 100.
        const uint32_t k = inverted ? p[3] : 255u - p[3];
        for (int c = 0; c < 3; ++c) {
            const uint32_t ink = inverted ? p[c] : 255u - p[c];
            p[c] = static_cast<uint8_t>((ink * k + 127) / 255);
        }
        p[3] = 255;
    }
}

// Starts a decode of data and reads its header; called after the caller's
// setjmp, to which the decoder's errors jump.
void readHeader(jpeg_decompress_struct& cinfo, std::string_view data) {
    jpeg_create_decompress(&cinfo);
    // The bytes are not copied, so data must outlive the decode. Empty data is an error and jumps.
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
}

J_COLOR_SPACE inputOf(int chan) {
    if (chan == 1) return JCS_GRAYSCALE;
    return chan == 3 ? JCS_RGB : JCS_EXT_RGBA;
}

}  // namespace

// Three outcomes: true when every row went to the sink, false when the colour space is not one
// that out takes, and a failure for a decoder error or a refused begin. After a failure the sink
// may already hold some rows.
core::Result<bool> simJpegRows(std::string_view data, SimJpegOut out, const SimRowSink& sink) {
    jpeg_decompress_struct cinfo{};
    ErrorJump err{};
    // Made before the setjmp, so a longjmp does not pass over their construction.
    std::vector<uint8_t> rows;
    std::vector<JSAMPROW> rowPtrs;
    catchErrors(reinterpret_cast<j_common_ptr>(&cinfo), err);
    // cinfo starts zeroed, so destroying it works even when the error came before it was fully
    // created.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return core::Fail(std::string("picture: ") + err.message);
    }
    readHeader(cinfo, data);
    if (!takes(cinfo.jpeg_color_space, out)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Has to sit between reading the header, which sets defaults, and jpeg_start_decompress, which
    // fixes the output layout used for stride below.
    cinfo.out_color_space = outputFor(cinfo.jpeg_color_space, out);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    jpeg_start_decompress(&cinfo);
    const bool cmyk = cinfo.out_color_space == JCS_CMYK;
    const size_t stride = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
    const size_t batch = static_cast<size_t>(cinfo.rec_outbuf_height);
    rows.resize(stride * batch);
    rowPtrs.resize(batch);
    for (size_t k = 0; k < batch; ++k) rowPtrs[k] = rows.data() + k * stride;
    if (!sink.begin(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height))) {
        jpeg_destroy_decompress(&cinfo);
        return core::Fail("out of memory");
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        // May return fewer rows than batch, so only the first got rows are passed on. The next
        // call overwrites them, so the sink must use or copy a row within its call.
        const JDIMENSION got =
            jpeg_read_scanlines(&cinfo, rowPtrs.data(), static_cast<JDIMENSION>(batch));
        for (JDIMENSION k = 0; k < got; ++k) {
            if (cmyk) cmykToRgba(rowPtrs[k], cinfo.output_width, cinfo.saw_Adobe_marker);
            sink.row(rowPtrs[k]);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

core::Result<JpegColour> jpegColour(std::string_view data) {
    jpeg_decompress_struct cinfo{};
    ErrorJump err{};
    catchErrors(reinterpret_cast<j_common_ptr>(&cinfo), err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return core::Fail(std::string("picture: ") + err.message);
    }
    readHeader(cinfo, data);
    const J_COLOR_SPACE in = cinfo.jpeg_color_space;
    jpeg_destroy_decompress(&cinfo);
    if (in == JCS_GRAYSCALE) return JpegColour::Grey;
    return in == JCS_YCbCr ? JpegColour::YCbCr : JpegColour::Other;
}

core::Result<std::string> jpegEncode(const uint8_t* pix, int w, int h, int chan, int quality,
                                     bool jfif) {
    // Refuses grey with alpha, which inputOf would otherwise label RGBA.
    if (chan != 1 && chan != 3 && chan != 4) return core::Fail("could not encode the picture");
    jpeg_compress_struct cinfo{};
    ErrorJump err{};
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    catchErrors(reinterpret_cast<j_common_ptr>(&cinfo), err);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buf);
        return core::Fail(std::string("could not encode the picture: ") + err.message);
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buf, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = chan;
    // jpeg_set_defaults picks the file's colour space from this, so it is set first.
    cinfo.in_color_space = inputOf(chan);
    jpeg_set_defaults(&cinfo);
    // Quality is clamped, so 0 becomes 1 and 150 becomes 100; TRUE keeps the tables within
    // baseline limits.
    jpeg_set_quality(&cinfo, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
    cinfo.optimize_coding = TRUE;
    // Set after jpeg_set_defaults, which chooses its own value.
    cinfo.write_JFIF_header = jfif ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(w) * static_cast<size_t>(chan);
    while (cinfo.next_scanline < cinfo.image_height) {
        // next_scanline advances with each write, so it both picks the row and ends the loop: at w
        // 10 and chan 3, row 2 starts at byte 60.
        JSAMPROW row = const_cast<uint8_t*>(pix) + cinfo.next_scanline * stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // buf and size describe the whole file only after jpeg_finish_compress. The library allocated
    // buf with malloc, so it is copied and then freed here.
    std::string out(reinterpret_cast<const char*>(buf), size);
    std::free(buf);
    return out;
}

}  // namespace pictures
