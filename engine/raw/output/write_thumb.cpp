// Thumbnail writers: the embedded preview copied (JPEG, with an EXIF block when it has
// none) or converted to PPM/PGM. The input is positioned at the preview.
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/raw/io/input.h"
#include "engine/raw/io/allocate.h"
#include "engine/raw/state/sites.h"
#include "engine/raw/output/write_image.h"

namespace pelraw {

namespace {

constexpr char kExifMark[] = "Exif";  // with its NUL: the five bytes at offset 6 of an EXIF APP1

// Bytes the file holds from the preview's start; a stated length beyond it is a data error.
size_t available_bytes(DecodeState& state, uint64_t wanted) {
    int64_t left = state.input.size - static_cast<int64_t>(state.thumb_offset);
    if (left < 0) left = 0;
    return static_cast<size_t>(std::min<uint64_t>(wanted, static_cast<uint64_t>(left)));
}

// Reads `bytes` at the current position; what the file lacks reads as zeros and is reported.
void read_or_zero(DecodeState& state, uint8_t* destination, size_t bytes) {
    size_t got = read_input(state, destination, bytes);
    if (got < bytes) {
        std::memset(destination + got, 0, bytes - got);
        read_byte(state);  // so that the report sees the end of the file
        report_data_error(state);
    }
}

}  // namespace

// Whether the stream gets to its end-of-image marker. Segments are stepped over whole (an
// EXIF thumbnail inside one has a marker of its own); other bytes are coded data, stuffing,
// restarts or fill.
bool jpeg_reaches_end_marker(const uint8_t* jpeg, size_t size) {
    size_t at = 2;
    while (at + 1 < size) {
        const uint8_t marker = jpeg[at + 1];
        if (jpeg[at] != 0xFF || marker == 0x00 || marker == 0xFF ||
            (marker >= 0xD0 && marker <= 0xD7)) {
            at++;
            continue;
        }
        if (marker == 0xD9) return true;
        if (at + 3 >= size) return false;
        at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    }
    return false;
}

void jpeg_thumb(DecodeState& state, std::FILE* out) {
    size_t length = available_bytes(state, state.thumb_length);
    auto preview = allocate_zeroed<uint8_t>(state, length, "jpeg_thumb()");
    read_or_zero(state, preview.get(), length);
    if (length < state.thumb_length) {
        read_byte(state);
        report_data_error(state);
    }
    if (!jpeg_reaches_end_marker(preview.get(), length))
        report_damage(state, "Thumbnail cut short (no JPEG end marker)");
    std::fputc(0xFF, out);
    std::fputc(0xD8, out);
    if (length < 11 || std::memcmp(preview.get() + 6, kExifMark, sizeof kExifMark) != 0) {
        TiffHeaderBlock block;
        build_tiff_header(state, block, 0);
        const int segment_length = 2 + 6 + block.size;
        const uint8_t segment[10] = {0xFF,
                                     0xE1,
                                     static_cast<uint8_t>(segment_length >> 8),
                                     static_cast<uint8_t>(segment_length & 0xFF),
                                     'E',
                                     'x',
                                     'i',
                                     'f',
                                     0,
                                     0};
        std::fwrite(segment, 1, sizeof segment, out);
        std::fwrite(block.bytes, 1, static_cast<size_t>(block.size), out);
    }
    if (length > 2) std::fwrite(preview.get() + 2, 1, length - 2, out);
}

void ppm_thumb(DecodeState& state, std::FILE* out) {
    const size_t row_bytes = size_t{state.thumb_width} * 3;
    state.thumb_length = static_cast<uint32_t>(row_bytes * state.thumb_height);
    std::fprintf(out, "P6\n%d %d\n255\n", state.thumb_width, state.thumb_height);
    auto row = allocate_zeroed<uint8_t>(state, row_bytes, "ppm_thumb()");
    for (int r = 0; r < state.thumb_height; r++) {
        read_or_zero(state, row.get(), row_bytes);
        std::fwrite(row.get(), 1, row_bytes, out);
    }
}

void layer_thumb(DecodeState& state, std::FILE* out) {
    const int colours = state.thumb_misc >> 5 & 7;
    state.color_count = colours;
    const size_t width = state.thumb_width, plane = width * state.thumb_height;
    state.thumb_length = static_cast<uint32_t>(plane);
    const char* order = state.thumb_misc >> 8 ? "102" : "012";
    std::fprintf(out, "P%d\n%d %d\n255\n", 5 + (colours >> 1), state.thumb_width,
                 state.thumb_height);
    // One row of every plane at a time, so that a stated size beyond the file costs nothing.
    auto rows = allocate_zeroed<uint8_t>(state, width * colours, "layer_thumb()");
    auto pixels = allocate_zeroed<uint8_t>(state, width * colours, "layer_thumb()");
    const int64_t start = state.thumb_offset;
    for (size_t r = 0; r < state.thumb_height; r++) {
        for (int p = 0; p < colours; p++) {
            seek_input(state, start + static_cast<int64_t>(p * plane + r * width));
            read_or_zero(state, rows.get() + p * width, width);
        }
        for (size_t col = 0; col < width; col++)
            for (int p = 0; p < colours; p++)
                pixels[col * colours + p] = rows[(p < 3 ? order[p] - '0' : p) * width + col];
        std::fwrite(pixels.get(), 1, width * colours, out);
    }
}

void rollei_thumb(DecodeState& state, std::FILE* out) {
    const size_t width = state.thumb_width;
    state.thumb_length = static_cast<uint32_t>(width * state.thumb_height);
    std::fprintf(out, "P6\n%d %d\n255\n", state.thumb_width, state.thumb_height);
    auto words = allocate_zeroed<uint16_t>(state, width, "rollei_thumb()");
    auto pixels = allocate_zeroed<uint8_t>(state, width * 3, "rollei_thumb()");
    for (int r = 0; r < state.thumb_height; r++) {
        read_u16_array(state, words.get(), width);
        for (size_t col = 0; col < width; col++) {
            unsigned v = words[col];
            pixels[3 * col] = static_cast<uint8_t>(v << 3);
            pixels[3 * col + 1] = static_cast<uint8_t>(v >> 5 << 2);
            pixels[3 * col + 2] = static_cast<uint8_t>(v >> 11 << 3);
        }
        std::fwrite(pixels.get(), 1, width * 3, out);
    }
}

}  // namespace pelraw
