// Override rows for Olympus, Sony, Kodak, Apple, Rollei, Casio and the rest of the chain.
#include <cstring>

#include "engine/raw/io/input.h"
#include "engine/raw/parse/overrides.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

using L = Loader;

// --- Olympus: shared settings, then one row per body.

void black_times_4(DecodeState& state) { state.black_level <<= 2; }
// Shifts the black level down by 16 for the adaptive 12-bit bodies, so 256 becomes 16.
// black_times_4 is the opposite case: it scales the level up by 4 for the E-10 and E-20.
void black_over_16(DecodeState& state) { state.black_level >>= 4; }

// The E-300 and E-500 rows set no loader, so this test looks at the loader chosen earlier. Only
// the unpacked form gets white 0xfc30 and black 0; any other loader keeps its levels.
void e300_levels(DecodeState& state) {
    if (state.load_routine != L::unpacked_load_raw) return;
    state.white_level = 0xfc30;
    state.black_level = 0;
}

// The E-330 gets white 0xf790 only for the unpacked loader. Its black level is never touched.
void e330_levels(DecodeState& state) {
    if (state.load_routine == L::unpacked_load_raw) state.white_level = 0xf790;
}

// The SP550UZ keeps a plain preview at a fixed place after its raw data.
void sp550uz_thumbnail(DecodeState& state) {
    // The preview is taken to run from this byte to the end of the file.
    constexpr int64_t kPreviewStart = 10721280;
    state.thumb_offset = kPreviewStart;
    // A short file must not give a length that wraps around.
    state.thumb_length = state.input.size > kPreviewStart
                             ? static_cast<uint32_t>(state.input.size - kPreviewStart)
                             : 0;
    // The preview size is fixed at 640×480, whatever length the file gives.
    state.thumb_height = 480;
    state.thumb_width = 640;
}

// clang-format off
constexpr Override kOlympusBodies[] = {
    {model_is("E-1"), {.white = 0xfff0}},
    {model_is("E-400"), {.white = 0xfff0}},
    {model_is("E-10"), {.white = 0xffc0, .compute = black_times_4}},
    {model_begins("E-20"), {.white = 0xffc0, .compute = black_times_4}},
    {model_is("E-300"), {.add_width = -20, .compute = e300_levels}},
    {model_is("E-500"), {.add_width = -20, .compute = e300_levels}},
    {model_is("E-330"), {.add_width = -30, .compute = e330_levels}},
    {model_is("E-3"), {.white = 3993, .loader = L::adaptive_12bit_load_raw,
     .compute = black_over_16}},
    {model_is("E-410"), {.white = 3946, .loader = L::adaptive_12bit_load_raw,
     .compute = black_over_16}},
    {model_is("E-510"), {.white = 3946, .loader = L::adaptive_12bit_load_raw,
     .compute = black_over_16}},
    {model_is("SP550UZ"), {.compute = sp550uz_thumbnail}},
};
// clang-format on

void olympus_layout(DecodeState& state) {
    // Rounds an odd height up to the next even number, so 1707 becomes 1708; an even height is
    // unchanged. The EXIF colour pattern is copied in before the body rows run, and none of those
    // rows sets a pattern of its own.
    state.image_height = static_cast<uint16_t>(state.image_height + (state.image_height & 1));
    state.cfa_pattern = state.exif_cfa;
    apply_first_match(state, kOlympusBodies);
}

// --- Sony and the small cameras that compute part of their layout.

void a200_rows(DecodeState& state) {
    // Adds eight rows to the raw frame and shows all of them, so 2000 becomes 2008 for both
    // heights.
    state.raw_height = static_cast<uint16_t>(state.raw_height + 8);
    state.image_height = state.raw_height;
}

// Adds eight rows as the A200 does, but hides four of them: a raw height of 2000 gives 2008 raw
// rows and a 2004-row image.
void a350_rows(DecodeState& state) {
    state.raw_height = static_cast<uint16_t>(state.raw_height + 8);
    state.image_height = static_cast<uint16_t>(state.raw_height - 4);
}

// Files of this camera with a header carry their tone curve in it; headerless ones are linear.
void c330_curve(DecodeState& state) {
    // The data is taken to be the last raw_height × raw_width bytes, at one byte per sample. With
    // the row's 1779×2338, that is 4,159,302 bytes. A file of exactly that size or smaller gets
    // offset 0, which is treated as headerless and linear.
    int64_t offset = state.input.size - int64_t{state.raw_height} * state.raw_width;
    state.data_offset = offset > 0 ? static_cast<uint32_t>(offset) : 0;
    if (!state.data_offset) {
        state.apply_gamma = 0;
        return;
    }
    // A file with a header has 256 16-bit tone-curve entries read from byte 168.
    seek_input(state, 168);
    read_u16_array(state, state.tone_curve, 256);
}

// The QuickTake 200 writes the 150's header with a non-zero byte 5.
void quicktake_150_offset(DecodeState& state) {
    // A zero byte 5, as in a QuickTake 150 file, gives offset 738; a byte 5 of 2 gives 736. Offset
    // 10 is where "150" starts in "QuickTake 150", so a non-zero byte renames only that part to
    // "200".
    state.data_offset = 738u - state.head[5];
    if (state.head[5]) replace_model_tail(state, 10, "200");
}

// Only raw widths of 1316 and 2568 get a frame and margins here. Any other Rollei width keeps the
// sizes already in the state.
void rollei_frame(DecodeState& state) {
    if (state.raw_width == 1316) {
        state.image_height = 1030, state.image_width = 1300;
        state.top_margin = 1, state.left_margin = 6;
    } else if (state.raw_width == 2568) {
        state.image_height = 1960, state.image_width = 2560;
        state.top_margin = 2, state.left_margin = 8;
    }
}

// --- Kodak: monochrome bodies and margins first, then the early cameras by model.

// clang-format off
constexpr Override kKodakBodies[] = {
    {model_begins("NC2000"), {.left = 2, .add_width = -4}},
    {model_begins("EOSDCS3B"), {.left = 2, .add_width = -4}},
    {model_begins("EOSDCS1"), {.left = 2, .add_width = -4}},
    {model_is("DCS460A"), {.left = 2, .add_width = -4, .colors = 1, .cfa = 0}},
    {model_is("DCS660M"), {.colors = 1, .cfa = 0, .black = 214}},
    {model_is("DCS760M"), {.colors = 1, .cfa = 0}},
};
// clang-format on

// DC20 and DC25 files come in a high and a low resolution; the size tells which.
void dc20_resolution(DecodeState& state) {
    // Files larger than 99,999 bytes are taken as high resolution. With the row's height of 242,
    // the aspect becomes 242·493 / (501·373) ≈ 0.638 for high resolution and 968 / 747 ≈ 1.296 for
    // low resolution.
    if (state.input.size > 99999) {
        state.raw_width = 512;
        state.image_width = 501;
        state.pixel_aspect_ratio = 242.0 * 493 / (501.0 * 373);
    } else {
        state.raw_width = 256;
        state.image_width = 249;
        state.pixel_aspect_ratio = 242.0 * 4 / (249.0 * 3);
    }
    // Skips one raw row plus one byte: 513 for high resolution and 257 for low. A DC25 arrives
    // here with an offset of 15424, so a high-resolution DC25 ends at 15937.
    state.data_offset += state.raw_width + 1;
}

// Compression 7 selects the lossy JPEG loader, and every other value selects the rotated 8-bit
// loader.
void dc120_loader(DecodeState& state) {
    state.load_routine =
        state.tiff_compression == 7 ? L::lossy_jpeg_load_raw : L::rotated_8bit_load_raw;
}

// The thumbnail is a fixed 192×128 image at byte 6144. It is written by the layer writer, which is
// also given thumb_misc 360.
void dcs200_thumbnail(DecodeState& state) {
    state.thumb_height = 128;
    state.thumb_width = 192;
    state.thumb_offset = 6144;
    state.thumb_misc = 360;
    state.thumb_write_routine = Writer::layer_thumb;
}

// clang-format off
constexpr Override kKodakEarlyCameras[] = {
    {model_begins("DC2"), {.height = 242, .colors = 4, .cfa = 0x8d8d8d8d,
     .loader = L::eight_bit_load_raw, .fixed_matrix = 1, .multipliers = {{}, 1.179f, 1.209f,
     1.036f}, .compute = dc20_resolution}},
    {model_is("40"), {.height = 512, .width = 768, .loader = L::radc_band_load_raw,
     .data_offset = 1152, .model_name = "DC40"}},
    {model_contains("DC50"), {.height = 512, .width = 768, .loader = L::radc_band_load_raw,
     .data_offset = 19712, .model_name = "DC50"}},
    {model_contains("DC120"), {.height = 976, .width = 848, .aspect = 976 / 0.75 / 848,
     .model_name = "DC120", .compute = dc120_loader}},
    {model_is("DCS200"), {.height = 1024, .width = 1536, .black = 17,
     .loader = L::eight_bit_load_raw, .data_offset = 79872, .compute = dcs200_thumbnail}},
};
// clang-format on

void kodak_layout(DecodeState& state) {
    // An all-ones pattern value is replaced before the body rows run. The monochrome rows then set
    // the pattern to 0.
    if (state.cfa_pattern == 0xFFFFFFFF) state.cfa_pattern = 0x61616161;
    apply_first_match(state, kKodakBodies);
    // Any model containing "DC25" is renamed to exactly "DC25" and given a fixed offset. The
    // early-camera "DC2" prefix row then matches it, and dc20_resolution adds to that offset.
    if (std::strstr(state.camera_model, "DC25")) {
        set_model(state, "DC25");
        state.data_offset = 15424;
    }
    apply_first_match(state, kKodakEarlyCameras);
}

// clang-format off
constexpr Override kRows[] = {
    {model_is("C770UZ"), {.height = 1718, .width = 2304, .cfa = 0x16161616,
     .loader = L::grouped_12bit_load_raw}},
    {make_is("OLYMPUS"), {.compute = olympus_layout}},
    {model_is("N Digital"), {.height = 2047, .width = 3072, .cfa = 0x61616161, .white = 3870,
     .loader = L::packed_12bit_load_raw, .data_offset = 6656}},
    {model_is("DSC-F828"), {.width = 3288, .left = 5, .colors = 4, .cfa = 0x9c9c9c9c,
     .loader = L::sony_load_raw, .data_offset = 862144, .letters = "RGBE"}},
    {model_is("DSC-V3"), {.width = 3109, .left = 59, .loader = L::sony_load_raw,
     .data_offset = 787392}},
    // DSC-R1
    {make_and_raw_width("SONY", 3984), {.width = 3925, .byte_order = kBigEndian,
     .table = {"SONY", "DSC-R1"}}},
    {model_is("DSLR-A100"), {.add_height = -1, .white = 4075, .loader = L::sony_column_load_raw}},
    {model_is("DSLR-A200"), {.loader = L::sony_column_load_raw, .compute = a200_rows}},
    {model_is("DSLR-A350"), {.white = 8190, .loader = L::sony_column_load_raw,
     .compute = a350_rows}},
    {model_begins("P850"), {.white = 3964}},
    {model_is("C330"), {.height = 1744, .width = 2336, .raw_height = 1779, .raw_width = 2338,
     .top = 33, .left = 1, .loader = L::eight_bit_load_raw, .byte_order = kLittleEndian,
     .compute = c330_curve}},
    {make_is_any_case("KODAK"), {.compute = kodak_layout}},
    {model_is("Fotoman Pixtura"), {.height = 512, .width = 768, .cfa = 0x61616161,
     .loader = L::radc_band_load_raw, .data_offset = 3632, .fixed_matrix = 2}},
    {model_is("QuickTake 100"), {.height = 480, .width = 640, .cfa = 0x61616161,
     .loader = L::quicktake_load_raw, .data_offset = 736}},
    {model_is("QuickTake 150"), {.height = 480, .width = 640, .cfa = 0x61616161,
     .loader = L::radc_band_load_raw, .compute = quicktake_150_offset}},
    {make_without_loader("Rollei"), {.cfa = 0x16161616, .loader = L::split_10bit_load_raw,
     .multipliers = {1.8f, {}, 1.3f}, .compute = rollei_frame}},
    {model_is("PC-CAM 600"), {.height = 768, .width = 1024, .cfa = 0x49494949,
     .loader = L::eight_bit_load_raw, .data_offset = 1024, .multipliers = {1.14f, {}, 2.73f}}},
    {model_is("QV-2000UX"), {.height = 1208, .width = 1632, .loader = L::eight_bit_load_raw,
     .data_offset = 3264}},
    // QV-3000EX, QV-3500EX
    {file_size_is(3217760), {.height = 1546, .width = 2070, .raw_width = 2080,
     .loader = L::eight_bit_load_raw}},
    {model_is("QV-4000"), {.height = 1700, .width = 2260, .white = 0xffff,
     .loader = L::unpacked_load_raw}},
    {model_is("QV-5700"), {.height = 1924, .width = 2576, .loader = L::packed_10bit_be_load_raw}},
    {model_is("QV-R41"), {.height = 1720, .width = 2312, .raw_width = 3520, .left = 2,
     .white = 3967, .loader = L::packed_12bit_load_raw}},
    {model_is("QV-R51"), {.height = 1926, .width = 2580, .raw_width = 3904, .white = 3967,
     .loader = L::packed_12bit_load_raw, .multipliers = {1.34f, {}, 1.672f}}},
    {model_is("EX-S100"), {.height = 1544, .width = 2058, .raw_width = 3136,
     .loader = L::packed_12bit_load_raw, .multipliers = {1.631f, {}, 1.106f}}},
    {model_is("EX-Z50"), {.height = 1931, .width = 2570, .raw_width = 3904, .white = 3967,
     .loader = L::packed_12bit_load_raw, .multipliers = {2.529f, {}, 1.185f}}},
    {model_is("EX-Z55"), {.height = 1960, .width = 2570, .raw_width = 3904, .white = 3967,
     .loader = L::packed_12bit_load_raw, .multipliers = {1.52f, {}, 1.316f}}},
    {model_is("EX-P505"), {.height = 1928, .width = 2568, .raw_width = 3852,
     .loader = L::packed_12bit_load_raw, .multipliers = {2.07f, {}, 1.88f}}},
    // EX-P600
    {file_size_is(9313536), {.height = 2142, .width = 2844, .raw_width = 4288, .white = 3967,
     .loader = L::packed_12bit_load_raw, .multipliers = {1.797f, {}, 1.219f}}},
    {model_is("EX-P700"), {.height = 2318, .width = 3082, .raw_width = 4672, .white = 3967,
     .loader = L::packed_12bit_load_raw, .multipliers = {1.758f, {}, 1.504f}}},
};
// clang-format on

}  // namespace

// Returns the table in source order. The C770UZ row comes before the general OLYMPUS row, and the
// SONY row for width 3984 comes before the DSLR-A models.
std::span<const Override> other_overrides() { return kRows; }

}  // namespace pelraw
