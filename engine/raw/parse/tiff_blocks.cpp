// Vendor blocks found inside TIFF directories: Imacon Ixpress, Sinar, Hasselblad and the
// enciphered Sony private directory.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "engine/raw/io/claims.h"
#include "engine/raw/io/input.h"
#include "engine/raw/io/sony_cipher.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/parse/tiff_internal.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Vendor text and private directories take a few kilobytes in real files.
constexpr int64_t kMaxBlockLength = int64_t{16} << 20;

// A block is never larger than the file it came from. The size is worked out in 64 bits:
// a length of 0xFFFFFFFF plus the terminating NUL must not wrap to an empty buffer.
std::unique_ptr<uint8_t[]> read_block(DecodeState& state, int64_t offset, uint32_t length) {
    int64_t size = int64_t{length} + 1;
    if (length == 0 || length > state.input.size || size > kMaxBlockLength) return nullptr;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!block) return nullptr;
    if (offset >= 0) seek_input(state, offset);
    size_t got = read_input(state, block.get(), length);
    std::memset(block.get() + got, 0, static_cast<size_t>(size) - got);
    return block;
}

}  // namespace

void read_ixpress_header(DecodeState& state, uint32_t imacon_length) {
    skip_input(state, 78);
    state.raw_width = claimed_side(state, read_u32(state));
    state.raw_height = claimed_side(state, read_u32(state));
    state.left_margin = read_u32(state) & 7;
    state.image_width =
        claimed_side(state, int64_t{state.raw_width} - state.left_margin - (read_u32(state) & 7));
    state.top_margin = read_u32(state) & 7;
    state.image_height =
        claimed_side(state, int64_t{state.raw_height} - state.top_margin - (read_u32(state) & 7));
    if (state.raw_width == 7262) {
        state.image_height = 5444;
        state.image_width = 7244;
        state.left_margin = 7;
    }
    skip_input(state, 52);
    for (int c = 0; c < 3; c++)
        state.camera_multipliers[c] = static_cast<float>(read_tiff_real(state, 11));
    skip_input(state, 114);
    state.orientation = static_cast<int>(read_u16(state) >> 7) * 90;
    // A full-colour 16-bit RGB image rather than a mosaic.
    if (int64_t{state.image_width} * state.image_height * 6 == imacon_length) {
        if (state.orientation % 180 == 90) std::swap(state.image_width, state.image_height);
        state.orientation = 0;
        state.cfa_pattern = 0;
    }
    std::snprintf(state.camera_model, kTextSize, "Ixpress %d-Mp",
                  static_cast<int>(int64_t{state.image_height} * state.image_width / 1000000));
    state.load_routine = Loader::rgb_16bit_load_raw;
    if (state.cfa_pattern) {
        if (state.left_margin & 1) state.cfa_pattern = 0x61616161;
        state.load_routine = Loader::unpacked_load_raw;
    }
    state.white_level = 0xffff;
}

void read_sinar_text(DecodeState& state, uint32_t count) {
    std::unique_ptr<uint8_t[]> block = read_block(state, -1, count);
    if (!block) return;
    const char* text = reinterpret_cast<const char*>(block.get());
    for (uint32_t at = 0; at < count;) {
        if (!std::strncmp(text + at, "Neutral ", 8)) {
            float m[3];
            if (std::sscanf(text + at + 8, "%f %f %f", &m[0], &m[1], &m[2]) == 3)
                std::memcpy(state.camera_multipliers, m, sizeof m);
        }
        const void* newline = std::memchr(text + at, '\n', count - at);
        if (!newline) break;
        at = static_cast<uint32_t>(static_cast<const char*>(newline) - text) + 1;
    }
}

// Its own byte order and offsets relative to its start; it hands its slot back.
void read_hasselblad_directory(DecodeState& state) {
    int count = state.ifd_count;
    int64_t start = tell_input(state);
    ByteOrderScope order(state, static_cast<uint16_t>(read_u16(state)));
    read_u16(state);
    seek_input(state, start + read_u32(state));
    read_ifd(state, start);
    state.white_level = 0xffff;
    state.ifd_count = count;
}

// Read from memory rather than a temporary file: nothing to clean up, nothing left behind.
void read_sony_private_block(DecodeState& state, uint32_t offset, uint32_t length, uint32_t key) {
    std::unique_ptr<uint8_t[]> block = read_block(state, offset, length);
    if (!block) return;
    SonyKeystream(key).apply(block.get(), length / 4);
    // The block's directory is bounded by the block, not by the file around it.
    InputScope scope(state, fmemopen(block.get(), length, "rb"), length);
    if (!scope.ok()) return;
    read_ifd(state, -static_cast<int64_t>(offset));
}

}  // namespace pelraw
