/*
 * Steps shared between identification and loading. Orientation is settled, a loader-read thumbnail
 * can take the raw image's place, and sides are rounded and checked before the working buffer is
 * sized. decoded_sides predicts the output's final sides from the same state without decoding.
 */
#include "engine/raw/prepare.h"

#include <cstdint>
#include <utility>

#include "engine/raw/registry/registry.h"
#include "engine/raw/io/claims.h"
#include "engine/raw/process/steps.h"
#include "engine/raw/registry/registry.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Angles from some containers become flip codes.
int orientation_code(int orientation) {
    // Adding 3600 keeps the remainder non-negative: -90 gives 3510 % 360 = 270, flip code 5.
    // Values that are not these angles, such as flip codes, pass through unchanged.
    switch ((orientation + 3600) % 360) {
        case 270: return 5;
        case 180: return 3;
        case 90: return 6;
        default: return orientation;
    }
}

}  // namespace

void settle_orientation(DecodeState& state) {
    // A negative user_orientation means no choice was given.
    if (state.user_orientation >= 0) state.orientation = state.user_orientation;
    state.orientation = orientation_code(state.orientation);
}

bool take_thumbnail_as_image(DecodeState& state) {
    if (state.thumb_load_routine == Loader::none) {
        state.write_routine = state.thumb_write_routine;
        return false;
    }
    state.load_routine = state.thumb_load_routine;
    state.data_offset = state.thumb_offset;
    state.image_height = state.thumb_height;
    state.image_width = state.thumb_width;
    // The thumbnail is read as full-colour data, so no mosaic pattern applies.
    state.cfa_pattern = 0;
    return true;
}

void round_sides_for_loader(DecodeState& state, bool thumbnail) {
    if (!(loader_traits(state.load_routine) & kEvenImageSize)) return;
    auto side = thumbnail ? claimed_thumb_side : claimed_side;
    // Odd sides go up by one, so 4001 becomes 4002; the thumbnail bound applies when a thumbnail
    // is the image.
    state.image_height = side(state, int64_t{state.image_height} + (state.image_height & 1));
    state.image_width = side(state, int64_t{state.image_width} + (state.image_width & 1));
}

bool size_buffers(DecodeState& state, bool thumbnail) {
    if (!claimed_sides_are_sound(state, thumbnail)) return false;
    bool shrink =
        state.cfa_pattern && (state.half_size_output || state.denoise_threshold != 0 ||
                              state.aberration_scale[0] != 1 || state.aberration_scale[2] != 1);
    state.shrink = shrink;
    // Shrink is 0 or 1 and halving rounds up, so 4001 rows give a buffer of 2001.
    state.buffer_height = (state.image_height + state.shrink) >> state.shrink;
    state.buffer_width = (state.image_width + state.shrink) >> state.shrink;
    return true;
}

// The steps that change the picture's shape, in the decode's order: binning (kept only for a
// half-size picture), the 45-degree layout's turn, the stretch, and the writer's flip.
PictureSides decoded_sides(const DecodeState& state, bool half_size, bool reshape) {
    // Only half_size bins here, unlike size_buffers, which also shrinks for denoising and
    // aberration.
    const unsigned shrink = half_size && state.cfa_pattern ? 1 : 0;
    PictureSides sides{static_cast<int>((state.image_width + shrink) >> shrink),
                       static_cast<int>((state.image_height + shrink) >> shrink)};
    if (reshape) {
        if (state.rotated_sensor_width)
            sides = upright_layout_sides((state.rotated_sensor_width - 1u + shrink) >> shrink,
                                         static_cast<unsigned>(sides.height));
        sides = stretched_sides(state.pixel_aspect_ratio, sides);
    }
    // Flip codes with the 4 bit set (5, 6, 7) transpose the picture, so its sides swap.
    if (state.orientation & 4) std::swap(sides.width, sides.height);
    return sides;
}

}  // namespace pelraw
