// Canon rows of the override chain: PowerShot models by name, the others by raw width.
#include <cstring>

#include "engine/raw/parse/overrides.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

using L = Loader;

// Some A610 files come from the S2 IS, which shares the A610's sensor and file size.
void name_powershot_s2is(DecodeState& state) {
    // is_powershot_s2is samples the file's bytes and answers true if any sample exceeds 15. Offset
    // 10 is where "A610" begins in "PowerShot A610", so only that part of the name is replaced.
    if (is_powershot_s2is(state)) replace_model_tail(state, 10, "S2 IS");
}

// These bodies share a raw width with other models; the serial number tells them apart.
void table_for_300d(DecodeState& state) {
    // The 3152-wide row gives every matching body its frame and a white level of 4000. Only a body
    // whose unique_id equals this value also gets the EOS 300D colour table. Any other id keeps
    // whatever table it already had.
    if (state.unique_id == 0x80000170) apply_color_table(state, "Canon", "EOS 300D");
}
void table_for_350d(DecodeState& state) {
    // This works the same way as the 300D check, for the 3516-wide row. That row also sets
    // subtract_margins, so the id test does not change the frame.
    if (state.unique_id == 0x80000189) apply_color_table(state, "Canon", "EOS 350D");
}
void table_for_400d(DecodeState& state) {
    // This works the same way for the 3948-wide row. Its add_height of -2 and its margins apply
    // whether or not the id matches.
    if (state.unique_id == 0x80000236) apply_color_table(state, "Canon", "EOS 400D");
}

// The G1 shares the Pro90's four-colour sensor layout, but not the other 2144-wide bodies.
void g1_four_colours(DecodeState& state) {
    // Every Canon file that is 2144 wide gets the 1550×2088 frame and the 8/4 margins from its
    // row. Only a model named exactly "PowerShot G1" also switches to four colours.
    if (std::strcmp(state.camera_model, "PowerShot G1") != 0) return;
    state.color_count = 4;
    // The G1 is given the same pattern value as the Pro90 IS row.
    state.cfa_pattern = 0xb4b4b4b4;
}

// The EOS D2000C row sets no black level of its own. The level is copied from entry 200 of the
// tone curve already held in the state, so that curve has to be filled before this hook runs.
void d2000_black_from_curve(DecodeState& state) { state.black_level = state.tone_curve[200]; }

// clang-format off
constexpr Override kRows[] = {
    {model_is("PowerShot 600"), {.height = 613, .width = 854, .raw_width = 896,
     .aspect = 0.9665605095541401, .colors = 4, .cfa = 0xe1e4e1e4,
     .loader = L::powershot600_load_raw}},
    {model_is("PowerShot A5"), {.height = 773, .width = 960, .raw_width = 992,
     .aspect = 1.0893617021276596, .colors = 4, .cfa = 0x1e4e1e4e,
     .loader = L::word_10bit_load_raw}},
    {model_is("PowerShot A5 Zoom"), {.height = 773, .width = 960, .raw_width = 992,
     .aspect = 1.0893617021276596, .colors = 4, .cfa = 0x1e4e1e4e,
     .loader = L::word_10bit_load_raw}},
    {model_is("PowerShot A50"), {.height = 968, .width = 1290, .raw_width = 1320, .colors = 4,
     .cfa = 0x1b4e4b1e, .loader = L::word_10bit_load_raw}},
    {model_is("PowerShot Pro70"), {.height = 1024, .width = 1552, .colors = 4, .cfa = 0x1e4b4e1b,
     .loader = L::word_10bit_load_raw}},
    {model_is("PowerShot A460"), {.height = 1960, .width = 2616, .raw_height = 1968,
     .raw_width = 2664, .top = 4, .left = 4, .loader = L::word_10bit_load_raw}},
    {model_is("PowerShot A530"), {.height = 1984, .width = 2620, .raw_height = 1992,
     .raw_width = 2672, .top = 6, .left = 10, .loader = L::word_10bit_load_raw, .keep_colours = 0}},
    {model_is("PowerShot A610"), {.height = 1960, .width = 2616, .raw_height = 1968,
     .raw_width = 2672, .top = 8, .left = 12, .loader = L::word_10bit_load_raw,
     .compute = name_powershot_s2is}},
    {model_is("PowerShot A620"), {.height = 2328, .width = 3112, .raw_height = 2340,
     .raw_width = 3152, .top = 12, .left = 36, .loader = L::word_10bit_load_raw}},
    {model_is("PowerShot A720"), {.height = 2472, .width = 3298, .raw_height = 2480,
     .raw_width = 3336, .top = 5, .left = 6, .loader = L::word_10bit_load_raw}},
    {model_is("PowerShot A630"), {.height = 2472, .width = 3288, .raw_height = 2484,
     .raw_width = 3344, .top = 6, .left = 12, .loader = L::word_10bit_load_raw}},
    {model_is("PowerShot A640"), {.height = 2760, .width = 3672, .raw_height = 2772,
     .raw_width = 3736, .top = 6, .left = 12, .loader = L::word_10bit_load_raw}},
    {model_is("PowerShot A650"), {.height = 3024, .width = 4032, .raw_height = 3048,
     .raw_width = 4104, .top = 12, .left = 48, .loader = L::word_10bit_load_raw}},
    {model_is("PowerShot S3 IS"), {.height = 2128, .width = 2840, .raw_height = 2136,
     .raw_width = 2888, .top = 8, .left = 44, .loader = L::word_10bit_load_raw}},
    {model_is("PowerShot Pro90 IS"), {.width = 1896, .colors = 4, .cfa = 0xb4b4b4b4}},
    {make_and_raw_width("Canon", 2144), {.height = 1550, .width = 2088, .top = 8, .left = 4,
     .compute = g1_four_colours}},
    {make_and_raw_width("Canon", 2224), {.height = 1448, .width = 2176, .top = 6, .left = 48}},
    {make_and_raw_width("Canon", 2376), {.height = 1720, .width = 2312, .top = 6, .left = 12}},
    {make_and_raw_width("Canon", 2672), {.height = 1960, .width = 2616, .top = 6, .left = 12}},
    {make_and_raw_width("Canon", 3152), {.height = 2056, .width = 3088, .top = 12, .left = 64,
     .white = 4000, .compute = table_for_300d}},
    {make_and_raw_width("Canon", 3160), {.height = 2328, .width = 3112, .top = 12, .left = 44}},
    {make_and_raw_width("Canon", 3344), {.height = 2472, .width = 3288, .top = 6, .left = 4}},
    {model_is("EOS D2000C"), {.cfa = 0x61616161, .compute = d2000_black_from_curve}},
    {make_and_raw_width("Canon", 3516), {.top = 14, .left = 42, .compute = table_for_350d,
     .subtract_margins = true}},
    {make_and_raw_width("Canon", 3596), {.top = 12, .left = 74, .subtract_margins = true}},
    {make_and_raw_width("Canon", 3944), {.height = 2602, .width = 3908, .top = 18, .left = 30,
     .white = 16224}},
    {make_and_raw_width("Canon", 3948), {.top = 18, .left = 42, .add_height = -2,
     .compute = table_for_400d, .subtract_margins = true}},
    {make_and_raw_width("Canon", 3984), {.top = 20, .left = 76, .add_height = -2, .white = 15280,
     .subtract_margins = true}},
    {make_and_raw_width("Canon", 4104), {.height = 3024, .width = 4032, .top = 12, .left = 48}},
    {make_and_raw_width("Canon", 4476), {.top = 34, .left = 90, .white = 3692,
     .subtract_margins = true}},
    {make_and_raw_width("Canon", 5108), {.top = 13, .left = 98, .white = 3712,
     .subtract_margins = true}},
    {make_and_raw_width("Canon", 5712), {.height = 3752, .width = 5640, .top = 20, .left = 62,
     .white = 15280}},
};
// clang-format on

}  // namespace

// The span views the static table in source order, and the rows never go out of scope. Order
// matters here: the A530 and A610 rows name a raw width of 2672, which the later "Canon, 2672"
// width row also matches.
std::span<const Override> canon_overrides() { return kRows; }

}  // namespace pelraw
