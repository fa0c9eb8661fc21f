// Fuji RAF header directory: sensor and output geometry, layout and white balance.
#include <cstdint>

#include "engine/raw/io/claims.h"
#include "engine/raw/io/input.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// A larger count is taken as no directory at all, and nothing is read.
constexpr unsigned kMaxEntries = 255;

void read_entry(DecodeState& state, unsigned tag) {
    switch (tag) {
        case 0x100:
            state.raw_height = static_cast<uint16_t>(read_u16(state));
            state.raw_width = static_cast<uint16_t>(read_u16(state));
            break;
        case 0x121:
            state.image_height = static_cast<uint16_t>(read_u16(state));
            state.image_width = static_cast<uint16_t>(read_u16(state));
            // Only this exact width is widened, by three columns to 4287.
            if (state.image_width == 4284) state.image_width += 3;
            break;
        case 0x130:
            // Only the top bit of the byte is kept, so fuji_layout is 0 or 1 and is used below as
            // a shift.
            state.fuji_layout = static_cast<uint16_t>((read_byte(state) & 0xff) >> 7);
            break;
        case 0x2ff0:
            for (int c = 0; c < 4; c++)
                state.camera_multipliers[c ^ 1] = static_cast<float>(read_u16(state));
            break;
        default: break;
    }
}

}  // namespace

void read_fuji_header(DecodeState& state, int64_t offset) {
    seek_input(state, offset);
    unsigned count = read_u32(state);
    if (count > kMaxEntries) return;
    for (unsigned i = 0; i < count && take_directory_entry(state); i++) {
        unsigned tag = read_u16(state);
        unsigned length = read_u16(state);
        int64_t value = tell_input(state);
        read_entry(state, tag);
        // Seeking to value + length steps over each entry exactly, whatever read_entry read,
        // including unknown tags.
        seek_input(state, value + length);
    }
    // Layout 1 doubles the height and halves the width: 1444 x 2160 becomes 2888 x 1080; layout 0
    // leaves both alone.
    state.image_height = claimed_side(state, int64_t{state.image_height} << state.fuji_layout);
    state.image_width = static_cast<uint16_t>(state.image_width >> state.fuji_layout);
}

}  // namespace pelraw
