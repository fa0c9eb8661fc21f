#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// The identity every input starts from, less its zeros: set on the decode's own state, so
// that nothing shared between decodes is written.
void set_identification_defaults(InputIdentity& s) {
    s.cfa_pattern = 0xFFFFFFFF;
    s.orientation = s.tiff_orientation = -1;
    s.raw_image_count = 1;
    s.pixel_aspect_ratio = 1;
    s.tile_width = s.tile_length = 2147483647;
    const float camera[4] = {0, 1, 0, 0}, preset[4] = {1, 1, 1, 0};
    for (int c = 0; c < 4; c++) {
        s.camera_multipliers[c] = camera[c];
        s.preset_multipliers[c] = preset[c];
    }
    for (int i = 0; i < 3; i++) s.camera_to_rgb[i][i] = 1;
    s.color_count = 3;
    s.tiff_bits = 12;
    for (int i = 0; i < 16384; i++) s.tone_curve[i] = static_cast<uint16_t>(i);
    s.thumb_write_routine = Writer::jpeg_thumb;
}

// Read-only (constant-initialized): the tone curve alone is 128 KB, too large for a stack.
const InputIdentity kClearedIdentity;

}  // namespace

void reset_identification_state(DecodeState& state) {
    static_cast<InputIdentity&>(state) = kClearedIdentity;
    set_identification_defaults(state);
    state.input.order = kLittleEndian;
    state.input.budget = ParseBudget{};
}

void reset_input_state(DecodeState& state) {
    static_cast<InputIdentity&>(state) = kClearedIdentity;
    static_cast<InputWork&>(state) = InputWork{};
}

void release_input_buffers(DecodeState& state) {
    state.meta_buffer.reset();
    state.image_buffer.reset();
    state.output_icc_profile.reset();
}

void reset_decode_state(DecodeState& state) {
    state.options() = DecodeOptions{};
    reset_input_state(state);
}

}  // namespace pelraw
