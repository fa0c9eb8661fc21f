// Override rows for the medium-format backs and for Panasonic and Leica, whose bodies
// are told apart by their image width.
#include <cstdio>
#include <cstring>

#include "engine/raw/io/claims.h"
#include "engine/raw/io/input.h"
#include "engine/raw/parse/overrides.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

using L = Loader;

// Lossless-JPEG files switch to the Hasselblad variant; only bodies with raw width 7262 get the
// fixed frame below.
void hasselblad_layout(DecodeState& state) {
    if (state.load_routine == L::ljpeg_load_raw) state.load_routine = L::hasselblad_ljpeg_load_raw;
    if (state.raw_width != 7262) return;
    state.image_height = 5444;
    state.image_width = 7248;
    state.top_margin = 4;
    state.left_margin = 7;
    state.cfa_pattern = 0x61616161;
}

// Sinar backs may write a Photoshop file; its header holds the size.
void sinar_layout(DecodeState& state) {
    // For a Photoshop header the size is read from offset 14 as height and then width, and the
    // pixels start at offset 68.
    if (std::memcmp(state.head, "8BPS", 4) == 0) {
        seek_input(state, 14);
        state.image_height = claimed_side(state, read_u32(state));
        state.image_width = claimed_side(state, read_u32(state));
        state.cfa_pattern = 0x61616161;
        state.data_offset = 68;
    }
    // The unpacked loader is the fallback only when no loader has been chosen yet.
    if (state.load_routine == L::none) state.load_routine = L::unpacked_load_raw;
}

// Each value is truncated to 16 bits.
void set_frame(DecodeState& state, int top, int left, int height, int width) {
    state.top_margin = static_cast<uint16_t>(top);
    state.left_margin = static_cast<uint16_t>(left);
    state.image_height = static_cast<uint16_t>(height);
    state.image_width = static_cast<uint16_t>(width);
}

// Square 2048 sensors: the CatchLight's single-shot mosaic or the three-shot DCB2.
void leaf_square_sensor(DecodeState& state) {
    // A single sample per pixel means a mosaic sensor; otherwise the three-shot layout is used.
    if (state.tiff_samples == 1) {
        state.cfa_pattern = 1;
        std::snprintf(state.colour_letters, sizeof state.colour_letters, "RBTG");
        set_model(state, "CatchLight");
        set_frame(state, 8, 18, 2032, 2016);
    } else {
        set_model(state, "DCB2");
        set_frame(state, 10, 16, 2028, 2022);
    }
}

// Cantare and Valeo backs store a landscape or portrait frame in one sensor layout.
void leaf_cantare(DecodeState& state) {
    if (!state.camera_model[0]) set_model(state, "Cantare");
    // Landscape frames get 2048 by 3072 with margins 6 and 32; portrait frames swap both the sizes
    // and the margins, and use the transposed pattern.
    if (state.image_height < state.image_width) {
        set_frame(state, 6, 32, 2048, 3072);
        state.cfa_pattern = 0x61616161;
    } else {
        set_frame(state, 32, 6, 3072, 2048);
        state.cfa_pattern = 0x16161616;
    }
    // The mosaic pattern is dropped when no camera multiplier was read or the model starts with
    // 'V'; otherwise each sample counts as its own raw image.
    if (!state.camera_multipliers[0] || state.camera_model[0] == 'V')
        state.cfa_pattern = 0;
    else
        state.raw_image_count = static_cast<unsigned>(state.tiff_samples);
}

void leaf_valeo(DecodeState& state, int margin_top, int margin_left, uint32_t cfa) {
    set_model(state, "Valeo 6");
    // The margin is removed from both sides: width 2116 with left margin 55 leaves 2006 columns.
    set_frame(state, margin_top, margin_left, state.image_height - 2 * margin_top,
              state.image_width - 2 * margin_left);
    state.cfa_pattern = cfa;
}

void leaf_layout(DecodeState& state) {
    // Multi-sample files carry no mosaic, and they, like files whose tiles are shorter than the
    // raw height, need the HDR loader.
    if (state.tiff_samples > 1) state.cfa_pattern = 0;
    if (state.tiff_samples > 1 || state.tile_length < state.raw_height)
        state.load_routine = L::leaf_hdr_load_raw;
    int width = state.image_width, height = state.image_height;
    // The bitwise OR equals 2048 only when each side is 2048 or 0 and at least one is nonzero.
    if ((width | height) == 2048)
        leaf_square_sensor(state);
    else if (width + height == 5204)
        leaf_cantare(state);
    else if (width == 2116)
        leaf_valeo(state, 30, 55, 0x49494949);
    else if (width == 3171)
        leaf_valeo(state, 24, 24, 0x16161616);
}

// --- Panasonic and Leica bodies, by image width.

constexpr CameraName kFz8 = {"Panasonic", "DMC-FZ8"};
constexpr CameraName kFz50 = {"Panasonic", "DMC-FZ50"};
constexpr CameraName kLx2 = {"Panasonic", "DMC-LX2"};

void fz8_margins(DecodeState& state) {
    // The margin is added to whatever the matched rows already set.
    state.left_margin = static_cast<uint16_t>(state.left_margin + 18);
    if (state.image_height <= 2326) return;
    state.image_height = 2326;
    state.top_margin = 13;
    state.cfa_pattern = 0x49494949;
}

// Only frames taller than 2480 rows are cropped, to 2470 rows starting at row 10.
void crop_to_2470_rows(DecodeState& state) {
    if (state.image_height <= 2480) return;
    state.top_margin = 10;
    state.image_height = 2470;
}

void fz50_margins(DecodeState& state) {
    if (state.image_height == 2760) state.top_margin = 15;
    state.left_margin = static_cast<uint16_t>(state.left_margin + 17);
}

void lx2_margins(DecodeState& state) {
    if (state.image_height == 2400) state.top_margin = 15;
    state.left_margin = static_cast<uint16_t>(state.left_margin + 17);
}

struct WidthRow {
    int width;
    Settings set;
    int continues_with;  // the row of this width is applied next; 0: none
};

// clang-format off
constexpr WidthRow kPanasonicWidths[] = {
    {2568, {.table = {"Panasonic", "DMC-LC1"}}, 0},
    {3130, {.left = -14}, 3170},
    {3170, {.width = 3096, .white = 63472, .zero_sites_bad = true, .table = kFz8,
     .compute = fz8_margins}, 0},
    {3177, {.add_width = -10, .cfa = 0x49494949, .white = 63484, .zero_sites_bad = true,
     .table = {"Panasonic", "DMC-L1"}}, 0},
    {3304, {.add_width = -16, .white = 63820, .zero_sites_bad = true,
     .table = {"Panasonic", "DMC-FZ30"}}, 0},
    {3330, {.width = 3291, .left = 9, .cfa = 0x49494949, .white = 63472, .zero_sites_bad = true,
     .compute = crop_to_2470_rows}, 0},
    {3370, {.width = 3288, .left = 15, .cfa = 0x49494949, .zero_sites_bad = true,
     .compute = crop_to_2470_rows}, 0},
    {3690, {.left = -14, .add_height = 36, .cfa = 0x49494949, .white = 63472}, 3770},
    {3770, {.width = 3672, .add_height = -39, .zero_sites_bad = true, .table = kFz50,
     .compute = fz50_margins}, 0},
    {3710, {.width = 3682, .cfa = 0x49494949}, 0},
    {3880, {.left = 6, .add_width = -22, .white = 63472, .zero_sites_bad = true,
     .table = {"Panasonic", "DMC-LX1"}}, 0},
    {4290, {.left = -14, .add_height = 38, .cfa = 0x49494949}, 4330},
    {4330, {.width = 4248, .add_height = -39, .table = kLx2, .compute = lx2_margins}, 0},
};
// clang-format on

const WidthRow* panasonic_width_row(int width) {
    // A linear search; the continuation target is found by width, not by its position in the
    // table.
    for (const WidthRow& row : kPanasonicWidths)
        if (row.width == width) return &row;
    return nullptr;
}

void panasonic_layout(DecodeState& state) {
    // Treats each row as image_width * 8 / 7 bytes, e.g. width 3130 gives 3577; if the data after
    // data_offset holds exactly image_height such rows, the block loader is chosen.
    int64_t row_bytes = int64_t{state.image_width} * 8 / 7;
    // The positive check avoids dividing by zero when the width is under 1.
    if (row_bytes > 0 &&
        (state.input.size - int64_t{state.data_offset}) / row_bytes == state.image_height)
        state.load_routine = L::panasonic_block_load_raw;
    else if (state.load_routine == L::none)
        state.load_routine = L::unpacked_load_raw;
    const WidthRow* row = panasonic_width_row(state.image_width);
    // Each continuation names a later row, so this walk ends after two rows at most.
    for (int step = 0; row && step < 2; step++) {
        // For width 3130, left -14 is stored as 65522, and the continued 3170 row's fz8_margins
        // then adds 18, which wraps to 4.
        apply_settings(state, row->set);
        // For width 3690, add_height 36 and the continued row's -39 leave the height 3 rows
        // shorter.
        row = row->continues_with ? panasonic_width_row(row->continues_with) : nullptr;
    }
}

// clang-format off
constexpr Override kRows[] = {
    {make_is("Hasselblad"), {.compute = hasselblad_layout}},
    {make_is("Sinar"), {.white = 0x3fff, .compute = sinar_layout}},
    {make_is("Leaf"), {.white = 0x3fff, .compute = leaf_layout}},
    {make_is("LEICA"), {.white = 0xfff0, .compute = panasonic_layout}},
    {make_is("Panasonic"), {.white = 0xfff0, .compute = panasonic_layout}},
};
// clang-format on

}  // namespace

// The rows make_is checks in order; LEICA and Panasonic share one layout, and each row's white
// level is set before its compute runs.
std::span<const Override> back_and_panasonic_overrides() { return kRows; }

}  // namespace pelraw
