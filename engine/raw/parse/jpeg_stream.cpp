// Plain JPEG streams: frame size, and CIFF or EXIF metadata in their segments.
#include <cstdint>

#include "engine/raw/io/input.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/parse/tiff_internal.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

constexpr uint32_t kHeapMagic = 0x48454150;  // "HEAP"

void read_jpeg_segment(DecodeState& state, int marker, int64_t save, unsigned length) {
    if (marker == 0xc0 || marker == 0xc3) {
        read_byte(state);
        state.raw_height = static_cast<uint16_t>(read_u16(state));
        state.raw_width = static_cast<uint16_t>(read_u16(state));
    }
    seek_input(state, save);
    state.input.order = static_cast<uint16_t>(read_u16(state));
    uint32_t header = read_u32(state);
    if (read_u32(state) == kHeapMagic)
        read_ciff(state, save + header, int64_t{length} - header - 2);
    read_tiff_container(state, save + 6);
}

}  // namespace

int read_jpeg_stream(DecodeState& state, int64_t offset) {
    NestingLevel nesting(state.input.budget.tiff_depth, kMaxContainerDepth);
    seek_input(state, offset);
    if (read_byte(state) != 0xff || read_byte(state) != 0xd8) return 0;
    if (nesting.too_deep()) return 1;
    // Each segment counts against the directory-entry budget: every one may hold a TIFF.
    while (read_byte(state) == 0xff && take_directory_entry(state)) {
        int marker = read_byte(state);
        if (marker == 0xda || marker == EOF) break;
        state.input.order = kBigEndian;
        unsigned length = read_u16(state);
        int64_t save = tell_input(state);
        // A length below 2 would step backwards (or stay) forever.
        if (length < 2) break;
        read_jpeg_segment(state, marker, save, length);
        seek_input(state, save + length - 2);
    }
    return 1;
}

}  // namespace pelraw
