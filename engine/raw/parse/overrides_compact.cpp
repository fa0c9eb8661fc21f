// Override rows for Fuji, Minolta, Konica, Pentax and the small fixed-size cameras.
#include <cstdio>
#include <cstring>

#include "engine/raw/io/input.h"
#include "engine/raw/parse/overrides.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

using L = Loader;

// Compares only strlen(prefix) characters. An empty prefix matches every model, and a model
// shorter than the prefix fails because its terminating NUL differs.
bool model_begins_with(DecodeState& state, const char* prefix) {
    return std::strncmp(state.camera_model, prefix, std::strlen(prefix)) == 0;
}

// Fuji sensors are stored rotated by 45 degrees; the visible size follows the diagonal.
void fuji_rotated_layout(DecodeState& state) {
    // The length check keeps camera_model + 7 inside the string. Only a model whose text from
    // index 7 is exactly "S2Pro" is renamed, with a space placed before "S2Pro", and given a fixed
    // 2144×2880 frame and orientation 6. Every other Fuji gets a white level of 0x3e00.
    if (std::strlen(state.camera_model) >= 7 && std::strcmp(state.camera_model + 7, "S2Pro") == 0) {
        replace_model_tail(state, 7, " S2Pro");
        state.image_height = 2144;
        state.image_width = 2880;
        state.orientation = 6;
    } else {
        state.white_level = 0x3e00;
    }
    // A second frame is in play when the file holds two raw images and selected_image is non-zero.
    // In that case 0x2f00 overrides either of the white levels set above.
    bool second_frame = state.raw_image_count == 2 && state.selected_image;
    if (second_frame) state.white_level = 0x2f00;
    // Centres the visible image in the raw frame, using the sizes as they stand before the widths
    // and heights are rewritten below. For example, a raw height of 2160 with an image height of
    // 2144 gives a top margin of 8.
    state.top_margin = static_cast<uint16_t>((state.raw_height - state.image_height) / 2);
    state.left_margin = static_cast<uint16_t>((state.raw_width - state.image_width) / 2);
    // With two images, the fuji_layout form doubles raw_width and steps one doubled row. The other
    // form steps a whole frame of two-byte samples: 1000×2000 gives 4,000,000. The step is added
    // only when the second image is selected.
    if (state.raw_image_count == 2) {
        uint32_t step = 0;
        if (state.fuji_layout) {
            state.raw_width = static_cast<uint16_t>(state.raw_width * 2);
            step = state.raw_width;
        } else {
            // Making the first operand 32-bit unsigned forces the whole product to 32-bit unsigned
            // arithmetic.
            step = uint32_t{state.raw_height} * state.raw_width * 2;
        }
        if (state.selected_image) state.data_offset += step;
    }
    // The diagonal size is derived here. With layout 0, the rotated width is half the image width
    // and the new width adds the full image height. With layout 1, the image width is kept and
    // half the height is added. For the S2Pro's 2144×2880 with layout 0: 1440 + 2144 = 3584 wide,
    // with the height set to 3583.
    int layout = state.fuji_layout ? 1 : 0;
    state.rotated_sensor_width = static_cast<uint16_t>(state.image_width >> (1 - layout));
    state.image_width =
        static_cast<uint16_t>(state.rotated_sensor_width + (state.image_height >> layout));
    // This must run before image_height is overwritten on the next line, because raw_height takes
    // the old image height.
    state.raw_height = state.image_height;
    state.image_height = static_cast<uint16_t>(state.image_width - 1);
    state.load_routine = L::fuji_load_raw;
    // Only an even rotated width replaces the pattern. An odd width keeps the one already set.
    if (!(state.rotated_sensor_width & 1)) state.cfa_pattern = 0x49494949;
}

// The DiMAGE G series and the Konica KD-510Z share one big-endian unpacked layout.
// clang-format off
constexpr Settings kMinoltaG = {.cfa = 0x61616161, .white = 991, .loader = L::unpacked_load_raw,
    .byte_order = kBigEndian};
// clang-format on

void minolta_g_layout(DecodeState& state) {
    // Skips 14 bytes at the start of the data before the shared big-endian settings are applied.
    // The KD-510Z row reaches this step directly, after its own size. The DiMAGE G bodies reach it
    // after minolta_dimage_g has chosen their size.
    state.data_offset += 14;
    apply_settings(state, kMinoltaG);
}

// Index 8 is the character that follows "DiMAGE A". A model with '1' there ("DiMAGE A1…") gets a
// white level of 3979, and every other DiMAGE A, the A200 included, gets 4095.
void minolta_dimage_a(DecodeState& state) {
    if (std::strcmp(state.camera_model, "DiMAGE A200") == 0) state.cfa_pattern = 0x49494949;
    state.load_routine = L::packed_12bit_load_raw;
    state.white_level = state.camera_model[8] == '1' ? 3979 : 4095;
}

// The Dynax, Maxxum and Alpha names of one body share a colour table row.
void minolta_dynax(DecodeState& state) {
    // Each prefix takes up this many characters, counting its trailing space: 7 for names that
    // start with 'M', 6 otherwise. Names shorter than that yield an empty number. For example,
    // "MAXXUM 7D" gives "7D", which is formatted as "DYNAX 7D" followed by eight padding spaces.
    // snprintf truncates the result to kTextSize.
    int from = state.camera_model[0] == 'M' ? 7 : 6;
    const char* number = std::strlen(state.camera_model) >= static_cast<size_t>(from)
                             ? state.camera_model + from
                             : "";
    char name[kTextSize];
    std::snprintf(name, sizeof name, "DYNAX %-10s", number);
    apply_color_table(state, state.camera_make, name);
    state.load_routine = L::packed_12bit_load_raw;
    state.white_level = 4091;
}

// Index 8 is the digit after "DiMAGE G", and it picks one of three fixed sizes. Any other digit
// keeps the size already in the state. The '5' size also widens the raw row to 2624, matching the
// KD-510Z row.
void minolta_dimage_g(DecodeState& state) {
    switch (state.camera_model[8]) {
        case '4': state.image_height = 1716, state.image_width = 2304; break;
        case '5':
            state.image_height = 1956, state.image_width = 2607, state.raw_width = 2624;
            break;
        case '6': state.image_height = 2136, state.image_width = 2848; break;
        default: break;
    }
    minolta_g_layout(state);
}

// The checks are tried in this order: DiMAGE A, then the Dynax, Maxxum and Alpha names, then
// DiMAGE G. A MINOLTA model that fits none of them is left unchanged here, so it keeps only what
// the row and earlier parsing set.
void minolta_models(DecodeState& state) {
    if (model_begins_with(state, "DiMAGE A"))
        minolta_dimage_a(state);
    else if (model_begins_with(state, "ALPHA") || model_begins_with(state, "DYNAX") ||
             model_begins_with(state, "MAXXUM"))
        minolta_dynax(state);
    else if (model_begins_with(state, "DiMAGE G"))
        minolta_dimage_g(state);
}

// Multiplies the red and blue balance entries (indexes 0 and 2) by 4 and leaves green untouched.
// Only the 8-bit Optio S file, matched by its size of 3178560, reaches this hook.
void optio_s_eight_bit_balance(DecodeState& state) {
    state.camera_multipliers[0] *= 4;
    state.camera_multipliers[2] *= 4;
}

// Drops the first two raw rows. A raw height of 1000, for example, gives a 998-row image that
// starts at row 2.
void n95_top_rows(DecodeState& state) {
    state.top_margin = 2;
    state.image_height = static_cast<uint16_t>(state.raw_height - 2);
}

// These machine-vision cameras write 8-bit or 16-bit samples; the size tells which.
void f510c_sample_size(DecodeState& state) {
    // A file larger than 7,499,999 bytes is read as unpacked 16-bit samples, and a smaller one as
    // 8-bit samples. The white level of 65520 from the row is kept in both cases.
    state.load_routine = state.input.size > 7499999 ? L::unpacked_load_raw : L::eight_bit_load_raw;
}
// The same test as for the F-510C, with a cut-off of 1,999,999 bytes.
void xcd_sx910cr_sample_size(DecodeState& state) {
    state.load_routine = state.input.size > 1999999 ? L::unpacked_load_raw : L::eight_bit_load_raw;
}
// The same test again, with a cut-off of 9,999,999 bytes.
void a782_sample_size(DecodeState& state) {
    state.load_routine = state.input.size > 9999999 ? L::unpacked_load_raw : L::eight_bit_load_raw;
}

// Some 3320AF files hold big-endian samples from a different sensor readout.
void rovershot_byte_order(DecodeState& state) {
    // The byte order is guessed from 65536 units read at byte 0x300000. The guess is kept as the
    // input's order, so it also governs every later read.
    seek_input(state, 0x300000);
    state.input.order = guess_byte_order(state, 65536);
    // Only a big-endian guess changes the frame. With the row's 1536×2048, cutting the 16/28
    // margins leaves 1520×2020. The white level becomes 62912, and the make is renamed to "ISG"
    // with an empty model.
    if (state.input.order != kBigEndian) return;
    state.top_margin = 16;
    state.left_margin = 28;
    state.image_height = static_cast<uint16_t>(state.image_height - 16);
    state.image_width = static_cast<uint16_t>(state.image_width - 28);
    state.white_level = 62912;
    set_camera_name(state, "ISG", "");
}

// clang-format off
constexpr Override kRows[] = {
    {model_is("FinePix S5100"), {.white = 0x3e00, .loader = L::unpacked_load_raw}},
    {model_is("FinePix S5500"), {.white = 0x3e00, .loader = L::unpacked_load_raw}},
    {make_is("FUJIFILM"), {.compute = fuji_rotated_layout}},
    {model_is("RD175"), {.height = 986, .width = 1534, .cfa = 0x61616161,
     .loader = L::block_768_load_raw, .data_offset = 513}},
    {model_is("KD-400Z"), {.height = 1712, .width = 2312, .raw_width = 2336, .white = 991,
     .loader = L::unpacked_load_raw, .byte_order = kBigEndian}},
    {model_is("KD-510Z"), {.height = 1956, .width = 2607, .raw_width = 2624,
     .compute = minolta_g_layout}},
    {make_is_any_case("MINOLTA"), {.white = 3965, .loader = L::unpacked_load_raw,
     .compute = minolta_models}},
    {model_is("*ist DS"), {.add_height = -2}},
    {model_is("K20D"), {.cfa = 0x16161616}},
    {model_and_file_size("Optio S", 3178560), {.height = 1540, .width = 2064,
     .loader = L::eight_bit_load_raw, .multipliers = {1.391f, {}, 1.188f},
     .compute = optio_s_eight_bit_balance}},
    {model_is("Optio S"), {.height = 1544, .width = 2068, .raw_width = 3136, .white = 3964,
     .loader = L::packed_12bit_load_raw, .multipliers = {1.137f, {}, 1.453f}}},
    // Optio S4
    {file_size_is(6114240), {.height = 1737, .width = 2324, .raw_width = 3520, .white = 3962,
     .loader = L::packed_12bit_load_raw, .multipliers = {1.98f, {}, 1.57f}}},
    {model_is("Optio 750Z"), {.height = 2302, .width = 3072, .loader = L::grouped_12bit_load_raw}},
    {model_is("STV680 VGA"), {.height = 484, .width = 644, .cfa = 0x16161616, .black = 16,
     .loader = L::eight_bit_load_raw, .orientation = 2, .multipliers = {1.097f, {}, 1.128f}}},
    {model_is("KAI-0340"), {.height = 477, .width = 640, .loader = L::unpacked_load_raw,
     .byte_order = kLittleEndian, .data_offset = 3840, .multipliers = {1.561f, {}, 2.454f}}},
    {model_is("N95"), {.compute = n95_top_rows}},
    {model_is("531C"), {.height = 1200, .width = 1600, .cfa = 0x49494949,
     .loader = L::unpacked_load_raw, .multipliers = {{}, 1.218f}}},
    {model_is("F-080C"), {.height = 768, .width = 1024, .loader = L::eight_bit_load_raw}},
    {model_is("F-145C"), {.height = 1040, .width = 1392, .loader = L::eight_bit_load_raw}},
    {model_is("F-201C"), {.height = 1200, .width = 1600, .loader = L::eight_bit_load_raw}},
    {model_is("F-510C"), {.height = 1958, .width = 2588, .white = 65520,
     .compute = f510c_sample_size}},
    {model_is("F-810C"), {.height = 2469, .width = 3272, .white = 65520,
     .loader = L::unpacked_load_raw}},
    {model_is("XCD-SX910CR"), {.height = 1024, .width = 1375, .raw_width = 1376, .cfa = 0x49494949,
     .white = 1023, .compute = xcd_sx910cr_sample_size}},
    {model_is("2010"), {.height = 1207, .width = 1608, .cfa = 0x16161616, .white = 1023,
     .loader = L::unpacked_load_raw, .byte_order = kLittleEndian, .data_offset = 3212}},
    {model_is("A782"), {.height = 3000, .width = 2208, .cfa = 0x61616161, .white = 0xffc0,
     .compute = a782_sample_size}},
    {model_is("3320AF"), {.height = 1536, .width = 2048, .raw_width = 2048, .cfa = 0x61616161,
     .white = 1023, .loader = L::unpacked_load_raw, .multipliers = {1.717f, {}, 1.138f},
     .compute = rovershot_byte_order}},
};
// clang-format on

}  // namespace

// Returns the table in source order. Fuji's S5100 and S5500 rows come before the general FUJIFILM
// row, and the Optio S file-size row comes before the plain Optio S row.
std::span<const Override> compact_overrides() { return kRows; }

}  // namespace pelraw
