// Minolta MRW: a chain of tagged blocks ahead of the raw data, one of them a TIFF.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/raw/io/input.h"
#include "engine/raw/io/container_io.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Caps the walk so a file whose block lengths never reach the end cannot keep the loop going
// indefinitely.
constexpr int kMaxBlocks = 256;  // real files hold about six
constexpr int kMaxNesting = 4;   // the TIFF block may point back at an MRW container

constexpr uint32_t kPrdTag = 0x00505244;  // "\0PRD" picture geometry
constexpr uint32_t kTtwTag = 0x00545457;  // "\0TTW" TIFF directory
constexpr uint32_t kWbgTag = 0x00574247;  // "\0WBG" white balance

// The tag is assembled most-significant byte first whatever the container's byte order, so the tag
// constants above compare exactly as written.
uint32_t read_big_endian_tag(DecodeState& state) {
    uint8_t b[4] = {0xff, 0xff, 0xff, 0xff};
    read_input(state, b, 4);
    return static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

void read_white_balance(DecodeState& state) {
    // Four bytes precede the four 16-bit multipliers.
    skip_input(state, 4);
    // The index c ^ (c >> 1) ^ flip reorders the channels: without flip, reads 0,1,2,3 land in
    // slots 0,1,3,2; with flip 3 (A200 models) they land in 3,2,0,1.
    int flip = std::strstr(state.camera_model, "A200") ? 3 : 0;
    for (int c = 0; c < 4; c++)
        state.camera_multipliers[c ^ (c >> 1) ^ flip] = static_cast<float>(read_u16(state));
}

}  // namespace

void read_minolta_container(DecodeState& state, int64_t base) {
    // The guard limits how deeply the TIFF block and this reader can re-enter each other.
    NestingLevel level(state.input.budget.minolta_depth, kMaxNesting);
    if (level.too_deep()) return;
    seek_input(state, base);
    // The container starts with a zero byte and then 'M','R'; the checks short-circuit, so later
    // bytes are read only while the earlier ones match.
    if (read_byte(state) || read_byte(state) != 'M' || read_byte(state) != 'R') return;
    int order = read_byte(state);
    if (order < 0) return;
    // The fourth header byte times 257 doubles it into a TIFF-style order mark, e.g. 'M' 0x4D
    // gives 0x4D4D.
    ByteOrderScope scope(state, static_cast<uint16_t>(order * 257));
    // The stored length excludes the 8-byte header of tag and length, so this is where the raw
    // data begins.
    int64_t end = base + read_u32(state) + 8;
    int64_t scan_end = std::min(end, state.input.size);
    unsigned height = 0, width = 0;
    int64_t block = tell_input(state);
    // Blocks are walked only within the file, up to kMaxBlocks, and only while
    // take_directory_entry allows another entry.
    for (int n = 0; block < scan_end && n < kMaxBlocks && take_directory_entry(state); n++) {
        // The position is reset for each block because the handlers consume different amounts of
        // it.
        seek_input(state, block);
        uint32_t tag = read_big_endian_tag(state);
        uint32_t length = read_u32(state);
        switch (tag) {
            case kPrdTag:
                skip_input(state, 8);
                height = read_u16(state);
                width = read_u16(state);
                break;
            case kTtwTag:
                read_tiff_container(state, tell_input(state));
                // Set after the TIFF parse, so it replaces any offset the nested parse stored.
                state.data_offset = static_cast<uint32_t>(end);
                break;
            case kWbgTag: read_white_balance(state); break;
            default: break;
        }
        // The length is widened first, so a large 32-bit length cannot overflow the offset.
        block += static_cast<int64_t>(length) + 8;
    }
    // If no PRD block was seen, both sizes are written as 0.
    state.raw_height = static_cast<uint16_t>(height);
    state.raw_width = static_cast<uint16_t>(width);
}

}  // namespace pelraw
