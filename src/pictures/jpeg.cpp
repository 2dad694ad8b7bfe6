// The one place libjpeg-turbo is called. Its errors end a decode through
// longjmp back into simJpegRows; nothing with a destructor is made between
// the setjmp and the end of the decode.
#include "pictures/jpeg.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace pictures {

namespace {

struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorJump*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (such as data ending early) leave the decode going, as the other
// reader does, and print nothing.
void quiet(j_common_ptr, int) {}

bool takes(J_COLOR_SPACE in, SimJpegOut out) {
    if (out == SimJpegOut::Luma) return in == JCS_GRAYSCALE || in == JCS_YCbCr;
    return in == JCS_GRAYSCALE || in == JCS_YCbCr || in == JCS_RGB;
}

}  // namespace

core::Result<bool> simJpegRows(std::string_view data, SimJpegOut out, const SimRowSink& sink) {
    jpeg_decompress_struct cinfo{};
    ErrorJump err{};
    std::vector<uint8_t> rows;
    std::vector<JSAMPROW> rowPtrs;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = errorExit;
    err.mgr.emit_message = quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return core::Fail(std::string("picture: ") + err.message);
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (!takes(cinfo.jpeg_color_space, out)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = out == SimJpegOut::Luma ? JCS_GRAYSCALE : JCS_EXT_RGBA;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    jpeg_start_decompress(&cinfo);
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
        const JDIMENSION got =
            jpeg_read_scanlines(&cinfo, rowPtrs.data(), static_cast<JDIMENSION>(batch));
        for (JDIMENSION k = 0; k < got; ++k) sink.row(rowPtrs[k]);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace pictures
