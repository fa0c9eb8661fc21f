// NIKON rows of the override chain: the DSLRs by model, the Coolpix files by file size.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "engine/raw/parse/overrides.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

using L = Loader;

bool model_is_text(DecodeState& state, const char* model) {
    return std::strcmp(state.camera_model, model) == 0;
}

// The D1 states its balance in different units from the later bodies.
void rescale_d1_balance(DecodeState& state) {
    state.camera_multipliers[0] *= 256 / 527.0f;
    state.camera_multipliers[2] *= 256 / 317.0f;
}

// The D100 marks compressed and uncompressed files alike; padding gives the latter away.
void d100_uncompressed_layout(DecodeState& state) {
    if (state.tiff_compression != 34713 || nikon_d100_is_compressed(state)) return;
    state.load_routine = L::bitstream_12bit_load_raw;
    state.image_width = static_cast<uint16_t>(state.image_width + 3);
    state.raw_width = static_cast<uint16_t>(state.image_width + 3);
}

// The E990 and E995 share a file size; the E995's test pattern names it.
void e990_or_e995(DecodeState& state) {
    if (!state.capture_time && is_nikon_e995(state)) set_model(state, "E995");
    if (model_is_text(state, "E995")) return;
    state.cfa_pattern = 0xb4b4b4b4;
    apply_fixed_matrix(state, 3);
    state.preset_multipliers[0] = 1.196f;
    state.preset_multipliers[1] = 1.246f;
    state.preset_multipliers[2] = 1.018f;
}

// clang-format off
constexpr Settings kE2500 = {.height = 1204, .width = 1616, .colors = 4, .cfa = 0x4b4b4b4b};
// clang-format on

// E2100 and E2500 files have the same size; only the E2100 packs 12-bit groups.
void e2100_or_e2500(DecodeState& state) {
    if (state.capture_time || is_nikon_e2100(state)) {
        state.image_height = 1206;
        state.image_width = 1616;
        state.load_routine = L::grouped_12bit_load_raw;
        return;
    }
    set_model(state, "E2500");
    apply_settings(state, kE2500);
}

bool model_is_coolpix_below(DecodeState& state, int number) {
    const char* model = state.camera_model;
    return model[0] == 'E' && std::isdigit(static_cast<unsigned char>(model[1])) &&
           std::atoi(model + 1) < number;
}

void e3700_size_camera(DecodeState& state) {
    if (!state.capture_time) name_e3700_size_camera(state);
    if (model_is_coolpix_below(state, 3700)) state.cfa_pattern = 0x49494949;
    if (model_is_text(state, "Optio 33WR")) {
        state.orientation = 1;
        state.cfa_pattern = 0x16161616;
        state.preset_multipliers[0] = 1.331f;
        state.preset_multipliers[2] = 1.82f;
    }
}

void e4300_or_z2(DecodeState& state) {
    if (!state.capture_time && is_minolta_z2(state)) set_camera_name(state, "Minolta", "DiMAGE Z2");
    if (state.camera_make[0] == 'M') state.load_routine = L::grouped_12bit_load_raw;
}

// clang-format off
constexpr Override kRows[] = {
    {model_is("D1"), {.compute = rescale_d1_balance}},
    {model_is("D1X"), {.add_width = -4, .aspect = 0.5}},
    {model_is("D40X"), {.add_height = -3, .add_width = -4}},
    {model_is("D80"), {.add_height = -3, .add_width = -4}},
    {model_begins("D40"), {.add_width = -1}},
    {model_begins("D50"), {.add_width = -1}},
    {model_begins("D70"), {.add_width = -1}},
    {model_is("D100"), {.white = 3908, .compute = d100_uncompressed_layout}},
    {model_is("D200"), {.left = 1, .add_width = -4, .cfa = 0x94949494, .white = 4028}},
    {model_begins("D2H"), {.left = 6, .add_width = -14}},
    {model_is("D2X"), {.add_width = -8, .white = 3893}},
    {model_is("D3"), {.left = 2, .add_width = -4}},
    {model_is("D300"), {.add_width = -32}},
    // E900
    {file_size_is(1581060), {.height = 963, .width = 1287, .raw_width = 1632, .colors = 4,
     .cfa = 0x1e1e1e1e, .white = 1012, .loader = L::two_field_10bit_load_raw, .fixed_matrix = 3,
     .multipliers = {1.2085f, 1.0943f, {}, 1.1103f}}},
    // E950
    {file_size_is(2465792), {.height = 1203, .width = 1616, .raw_width = 2048, .colors = 4,
     .cfa = 0x4b4b4b4b, .loader = L::two_field_10bit_load_raw, .table = {"NIKON", "E950"}}},
    // E990, E995
    {file_size_is(4771840), {.height = 1540, .width = 2064, .colors = 4, .cfa = 0xe1e1e1e1,
     .loader = L::bitstream_12bit_load_raw, .compute = e990_or_e995}},
    {model_is("E2100"), {.compute = e2100_or_e2500}},
    {model_is("E2500"), kE2500},
    // E3200, E3700, Optio 33WR, C740UZ
    {file_size_is(4775936), {.height = 1542, .width = 2064, .loader = L::grouped_12bit_load_raw,
     .multipliers = {1.818f, {}, 1.618f}, .compute = e3700_size_camera}},
    // E4300, DiMAGE Z2
    {file_size_is(5869568), {.height = 1710, .width = 2288, .cfa = 0x16161616,
     .compute = e4300_or_z2}},
    {model_is("E4500"), {.height = 1708, .width = 2288, .colors = 4, .cfa = 0xb4b4b4b4}},
    // E5000
    {file_size_is(7438336), {.height = 1924, .width = 2576, .colors = 4, .cfa = 0xb4b4b4b4}},
    // COOLPIX S6
    {file_size_is(8998912), {.height = 2118, .width = 2832, .white = 3971,
     .loader = L::grouped_12bit_load_raw}},
};
// clang-format on

}  // namespace

std::span<const Override> nikon_overrides() { return kRows; }

}  // namespace pelraw
