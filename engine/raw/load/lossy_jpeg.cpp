// Raw data stored as an ordinary JPEG whose bytes are swapped in pairs: the picture holds
// half the sensor rows, each pixel's three values spread over a 2x2 cell of sites.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/base/fatal.h"
#include "engine/jpeg/error.h"
#include "engine/raw/io/input.h"
#include "engine/raw/load/ljpeg_loaders.h"
#include "engine/raw/state/mosaic.h"
#include "engine/report/messages.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

constexpr size_t kSourceBufferSize = 4096;

// The library's input, read from the current input and swapped back pair by pair.
struct SwappedSource {
    jpeg_source_mgr library;  // first member: the library hands back a pointer to it
    DecodeState* decode;      // whose input the samples come from
    uint8_t buffer[kSourceBufferSize];
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void init_source(j_decompress_ptr) {}

void skip_input_data(j_decompress_ptr cinfo, long bytes) {
    jpeg_source_mgr* source = cinfo->src;
    while (bytes > 0) {
        if (static_cast<size_t>(bytes) <= source->bytes_in_buffer) {
            source->next_input_byte += bytes;
            source->bytes_in_buffer -= static_cast<size_t>(bytes);
            return;
        }
        bytes -= static_cast<long>(source->bytes_in_buffer);
        source->bytes_in_buffer = 0;
        (*source->fill_input_buffer)(cinfo);
    }
}

void term_source(j_decompress_ptr) {}

// Refills the library's input with the next bytes, each pair swapped back. At the end of the
// input the library gets an end-of-image marker: handing it no bytes would make it read
// before its buffer.
boolean swapped_jpeg_source_fill(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<SwappedSource*>(cinfo->src);
    DecodeState& state = *source->decode;
    const size_t got = read_input_ahead(state, source->buffer, kSourceBufferSize);
    for (size_t i = 0; i + 1 < got; i += 2) std::swap(source->buffer[i], source->buffer[i + 1]);
    if (got == 0) {
        report_data_error(state);
        source->library.next_input_byte = kEndOfImage;
        source->library.bytes_in_buffer = sizeof kEndOfImage;
        return TRUE;
    }
    source->library.next_input_byte = source->buffer;
    source->library.bytes_in_buffer = got;
    return TRUE;
}

enum class LossyResult { decoded, wrong_size, library_error };

// Everything the library touches; allocated, as the decompressor is large.
struct LossyJob {
    jpeg_decompress_struct cinfo{};
    JpegErrorManager errors;
    SwappedSource source{};
};

// Places the scanlines. Only library calls and plain stores happen here, so the library's
// error jump crosses nothing that owns resources.
LossyResult run_decompressor(DecodeState& state, LossyJob& job) {
    jpeg_decompress_struct& cinfo = job.cinfo;
    if (setjmp(job.errors.recovery)) return LossyResult::library_error;
    jpeg_read_header(&cinfo, TRUE);
    // Checked before the library sizes its buffers from the header, and again as decoded.
    if (cinfo.image_width != state.image_width || cinfo.image_height * 2 != state.image_height ||
        cinfo.num_components != 3)
        return LossyResult::wrong_size;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width != state.image_width || cinfo.output_height * 2 != state.image_height ||
        cinfo.output_components != 3)
        return LossyResult::wrong_size;
    JSAMPARRAY line = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                 JPOOL_IMAGE, state.image_width * 3, 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        const int row = static_cast<int>(cinfo.output_scanline) * 2;
        if (jpeg_read_scanlines(&cinfo, line, 1) != 1) break;
        const JSAMPLE* rgb = line[0];
        for (int col = 0; col + 1 < state.image_width; col += 2, rgb += 6) {
            store_mosaic_sample(state, row, col, static_cast<uint16_t>(rgb[1] * 2));
            store_mosaic_sample(state, row + 1, col + 1, static_cast<uint16_t>(rgb[4] * 2));
            store_mosaic_sample(state, row, col + 1, static_cast<uint16_t>(rgb[0] + rgb[3]));
            store_mosaic_sample(state, row + 1, col, static_cast<uint16_t>(rgb[2] + rgb[5]));
        }
    }
    jpeg_finish_decompress(&cinfo);
    return LossyResult::decoded;
}

}  // namespace

void lossy_jpeg_load_raw(DecodeState& state) {
    auto job = std::make_unique<LossyJob>();
    job->cinfo.err = install_error_manager(job->errors);
    jpeg_create_decompress(&job->cinfo);
    jpeg_source_mgr& source = job->source.library;
    source.init_source = init_source;
    source.fill_input_buffer = swapped_jpeg_source_fill;
    job->source.decode = &state;
    source.skip_input_data = skip_input_data;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = term_source;
    job->cinfo.src = &source;

    const LossyResult result = run_decompressor(state, *job);
    // Damaged scan data: the library fills in the rest and warns; the picture keeps what it read.
    const bool damaged = result == LossyResult::library_error || job->errors.data_lost;
    jpeg_destroy_decompress(&job->cinfo);
    if (result == LossyResult::wrong_size) {
        err_printf("%s: incorrect JPEG dimensions\n", state.input_name);
        unwind_to_failure_point(kJpegSizeMismatch);
    }
    if (damaged) report_data_error(state);
    state.white_level = 510;
}

}  // namespace pelraw
