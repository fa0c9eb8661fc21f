// Phantom CINE: file header, bitmap header and camera setup at fixed places.
#include <cstdint>
#include <cstdio>

#include "engine/raw/io/claims.h"
#include "engine/raw/io/input.h"
#include "engine/raw/io/container_io.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Offset of the camera model number inside the setup block; read_setup then moves on by fixed
// skips, so every later setup field is found relative to this starting point.
constexpr int64_t kSetupModelOffset = 792;

struct CineOffsets {
    uint32_t header, setup, image;
};

CineOffsets read_file_header(DecodeState& state) {
    seek_input(state, 4);
    // The comparison gives 1 or 0, so when the word here is not 2 the multiply below keeps the
    // count at 0, and identify_camera then skips raw identification; e.g. word 2 with 300 frames
    // gives 300.
    state.raw_image_count = read_u16(state) == 2;
    skip_input(state, 14);
    state.raw_image_count *= read_u32(state);  // number of frames
    CineOffsets at;
    at.header = read_u32(state);
    at.setup = read_u32(state);
    at.image = read_u32(state);
    state.capture_time = read_u32(state);
    // The second time word replaces the first one only when it is nonzero.
    if (uint32_t seconds = read_u32(state)) state.capture_time = seconds;
    return at;
}

void read_bitmap_header(DecodeState& state, int64_t header) {
    seek_input(state, header + 4);
    state.raw_width = claimed_side(state, read_u32(state));
    state.raw_height = claimed_side(state, read_u32(state));
    skip_input(state, 2);
    // Only depths 8 and 16 choose a loader; any other depth leaves the loader as it was, and
    // apply_final_defaults refuses the file if it is still none.
    switch (read_u16(state)) {
        case 8: state.load_routine = Loader::eight_bit_load_raw; break;
        case 16: state.load_routine = Loader::unpacked_load_raw; break;
        default: break;
    }
}

int orientation_of_rotation(DecodeState& state, int64_t degrees) {
    // Adding 3600 keeps the remainder non-negative for angles down to -3600; e.g. -90 gives 3510 %
    // 360 = 270, orientation 4. An angle that is not a multiple of 90 keeps the current
    // orientation.
    switch ((degrees + 3600) % 360) {
        case 0: return 2;
        case 90: return 7;
        case 180: return 1;
        case 270: return 4;
        default: return state.orientation;
    }
}

void read_setup(DecodeState& state, int64_t setup) {
    seek_input(state, setup + kSetupModelOffset);
    set_text(state.camera_make, sizeof state.camera_make, "CINE");
    std::snprintf(state.camera_model, sizeof state.camera_model, "%d",
                  static_cast<int32_t>(read_u32(state)));
    skip_input(state, 12);
    // Only the low 24 bits name the layout; a layout other than 3 or 4 goes to refuse_raw_data,
    // which zeroes the raw image count.
    const uint32_t layout = read_u32(state) & 0xffffff;
    switch (layout) {
        case 3: state.cfa_pattern = 0x94949494; break;
        case 4: state.cfa_pattern = 0x49494949; break;
        default:
            refuse_raw_data(state, "colour filter layout %u is not supported",
                            static_cast<unsigned>(layout));
            break;
    }
    skip_input(state, 72);
    state.orientation = orientation_of_rotation(state, static_cast<int32_t>(read_u32(state)));
    state.camera_multipliers[0] = int_bits_to_float(read_u32(state));
    state.camera_multipliers[2] = int_bits_to_float(read_u32(state));
    uint32_t bits = read_u32(state);
    // A depth of 32 or more would shift past the word, so it saturates to all ones; e.g. 12 bits
    // gives 4095.
    state.white_level = bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
    skip_input(state, 668);
    // The value is read as nanoseconds: 20000000 gives 0.02 s.
    state.shutter_seconds = static_cast<float>(read_u32(state) / 1e9);
}

void read_image_offset(DecodeState& state, int64_t image) {
    seek_input(state, image);
    // Image offsets are 8 bytes each, so the selected image's entry sits 8 * index bytes in; a
    // selection past the count reads the first entry.
    if (state.selected_image < state.raw_image_count)
        skip_input(state, 8 * static_cast<int64_t>(state.selected_image));
    state.data_offset = read_u32(state) + 8;
    read_u32(state);  // high half of the 64-bit offset
}

}  // namespace

// The file header must be read first because it yields the three offsets the other readers seek
// to.
void read_cine(DecodeState& state) {
    state.input.order = kLittleEndian;
    CineOffsets at = read_file_header(state);
    read_bitmap_header(state, at.header);
    read_setup(state, at.setup);
    read_image_offset(state, at.image);
}

}  // namespace pelraw
