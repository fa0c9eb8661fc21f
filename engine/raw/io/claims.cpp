#include "engine/raw/io/claims.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "engine/base/size_claims.h"
#include "engine/report/messages.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Picture sites per site read: a 45-degree sensor's upright picture has about twice as many
// sites as the sensor; no other layout has more.
constexpr int64_t kMaxPictureGrowth = 4;

// The sites a loader reads: the whole sensor, the picture's rows of sensor width, or the
// picture alone.
enum class Sites { raw, raw_columns_image_rows, image };
// Where its data may lie: from the data offset on, or anywhere in the file (tables of
// offsets, fixed positions, halves of the file).
enum class From { data_offset, file_start };
// Bits per site fixed by the layout, or taken from the stated depth and sample count.
enum class Rate { fixed, tiff_samples_and_bits, thumb_samples_of_16_bits };

// The least bits any valid stream takes for `per_sites` sites. Prefix-coded data cannot take
// less than its shortest code per symbol, whatever the samples; layouts without coding take
// their packing exactly.
struct DataNeed {
    Loader loader;
    Sites sites;
    int bits;
    int per_sites;
    From from;
    Rate rate = Rate::fixed;
};

using enum Sites;
using enum From;

// clang-format off
constexpr DataNeed kNeeds[] = {
    // sign, two low bits, a stop bit and at least two difference bits per site
    {Loader::adaptive_12bit_load_raw, raw_columns_image_rows, 6, 1, data_offset},
    {Loader::adobe_dng_load_raw_nc, raw, 0, 1, data_offset, Rate::tiff_samples_and_bits},
    {Loader::bitstream_12bit_load_raw, raw_columns_image_rows, 12, 1, data_offset},
    {Loader::block_768_load_raw, image, 1, 1, data_offset},  // a fixed count of blocks
    // a block of 64 sites may end after its first two codes of two bits or more
    {Loader::canon_compressed_load_raw, raw, 4, 64, file_start},
    {Loader::dng_tiled_ljpeg_load_raw, raw, 1, 1, file_start},
    {Loader::eight_bit_load_raw, raw_columns_image_rows, 8, 1, data_offset},
    {Loader::fixed_table_load_raw, raw_columns_image_rows, 2, 1, data_offset},
    {Loader::foveon_sample_load_raw, image, 1, 1, file_start},
    {Loader::fuji_load_raw, raw, 16, 1, data_offset},
    {Loader::grouped_12bit_load_raw, image, 12, 1, file_start},
    {Loader::hasselblad_ljpeg_load_raw, raw, 1, 1, file_start},
    {Loader::interleaved_16bit_load_raw, image, 0, 1, data_offset, Rate::thumb_samples_of_16_bits},
    {Loader::kodak_262_load_raw, raw, 1, 1, file_start},
    {Loader::kodak_block_mosaic_load_raw, image, 4, 1, data_offset},  // a length nibble a value
    {Loader::kodak_block_rgb_load_raw, image, 4, 1, data_offset},
    {Loader::kodak_block_ycc_load_raw, image, 2, 1, data_offset},
    {Loader::leaf_hdr_load_raw, raw, 16, 1, file_start},
    {Loader::ljpeg_load_raw, raw, 1, 1, data_offset},
    // an 8x8 block of a baseline JPEG takes two codes at least; a pixel covers two sites
    {Loader::lossy_jpeg_load_raw, image, 1, 128, data_offset},
    {Loader::nikon_compressed_load_raw, raw_columns_image_rows, 2, 1, data_offset},
    {Loader::nokia_load_raw, raw, 10, 1, data_offset},
    {Loader::olympus_e300_load_raw, raw_columns_image_rows, 12, 1, data_offset},
    {Loader::packed_10bit_be_load_raw, image, 8, 1, data_offset},  // rows of a fixed width
    {Loader::packed_12bit_load_raw, image, 12, 1, data_offset},
    {Loader::panasonic_block_load_raw, raw_columns_image_rows, 128, 14, data_offset},
    {Loader::phase_one_load_raw_c, raw, 1, 8, data_offset},
    {Loader::phase_one_load_raw, raw_columns_image_rows, 16, 1, data_offset},
    {Loader::powershot600_load_raw, raw_columns_image_rows, 10, 1, data_offset},
    {Loader::quicktake_load_raw, image, 1, 1, data_offset},  // 2.5 bits a site on its grid
    // one token may stand for a run of eight blocks of two by two sites
    {Loader::radc_band_load_raw, image, 1, 64, data_offset},
    {Loader::rgb_16bit_load_raw, image, 48, 1, data_offset},
    {Loader::rotated_8bit_load_raw, image, 1, 1, data_offset},  // rows of a fixed width
    {Loader::sinar_4shot_load_raw, raw, 16, 1, file_start},
    // an adaptive binary coder spends far less than a bit on a predictable site
    {Loader::smal_segment_load_raw, raw, 1, 256, file_start},
    {Loader::small_raw_ycc_load_raw, image, 1, 1, data_offset},
    {Loader::sony_arw2_load_raw, raw_columns_image_rows, 8, 1, data_offset},
    {Loader::sony_column_load_raw, raw, 3, 1, data_offset},
    {Loader::sony_load_raw, raw_columns_image_rows, 16, 1, data_offset},
    {Loader::split_10bit_load_raw, raw, 10, 1, data_offset},
    {Loader::two_field_10bit_load_raw, image, 10, 1, file_start},
    {Loader::two_field_12bit_load_raw, image, 12, 1, data_offset},
    {Loader::unpacked_load_raw, raw_columns_image_rows, 16, 1, data_offset},
    {Loader::word_10bit_load_raw, raw, 10, 1, data_offset},
};
// clang-format on

// Previews converted by a writer, in bits per preview pixel.
struct WriterNeed {
    Writer writer;
    int bits;
};
constexpr WriterNeed kWriterNeeds[] = {
    {Writer::ppm_thumb, 24},
    {Writer::layer_thumb, 8},  // a plane at least
    {Writer::rollei_thumb, 16},
    {Writer::foveon_thumb, 1},  // three codes of a bit or more, or plain rows
};

const DataNeed* need_of(Loader loader) {
    for (const DataNeed& need : kNeeds)
        if (need.loader == loader) return &need;
    return nullptr;
}

uint16_t remember_side(int64_t value, int64_t& claim) {
    if (value >= 0 && value <= kMaxImageSide) return static_cast<uint16_t>(value);
    if (!claim) claim = value;
    return value < 0 ? 0 : static_cast<uint16_t>(kMaxImageSide);
}

int64_t bits_per_site(DecodeState& state, const DataNeed& need) {
    switch (need.rate) {
        case Rate::tiff_samples_and_bits:
            return int64_t{std::clamp(state.tiff_bits, 0, 16)} *
                   std::clamp(state.tiff_samples, 1, 16);
        case Rate::thumb_samples_of_16_bits: return int64_t{16} * (state.thumb_misc >> 5);
        case Rate::fixed: break;
    }
    return need.bits;
}

struct Extent {
    int64_t width, height;
};

Extent sites_read(DecodeState& state, const DataNeed& need) {
    switch (need.sites) {
        case Sites::raw: return {state.raw_width, state.raw_height};
        case Sites::raw_columns_image_rows: return {state.raw_width, state.image_height};
        case Sites::image: break;
    }
    return {state.image_width, state.image_height};
}

// The extent whose data must be there: what the loader reads, or the picture when it is far
// larger than that.
Extent extent_to_back(DecodeState& state, const DataNeed& need) {
    const Extent read = sites_read(state, need);
    const Extent picture{state.image_width, state.image_height};
    if (picture.width * picture.height > kMaxPictureGrowth * read.width * read.height)
        return {picture.width, (picture.height + kMaxPictureGrowth - 1) / kMaxPictureGrowth};
    return read;
}

bool refuse(DecodeState& state, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool refuse(DecodeState& state, const char* format, ...) {
    char text[160];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    err_printf("%s: %s\n", state.input_name, text);
    return false;
}

bool preview_backs_the_claim(DecodeState& state) {
    for (const WriterNeed& need : kWriterNeeds) {
        if (need.writer != state.write_routine) continue;
        const int64_t rows = std::max(state.thumb_height - 1, 0);
        const int64_t least = rows * state.thumb_width * need.bits / 8;
        if (least <= std::max<int64_t>(state.input.size - state.thumb_offset, 0)) return true;
        return refuse(state, "preview size %dx%d needs more data than the file holds",
                      state.thumb_width, state.thumb_height);
    }
    return true;
}

}  // namespace

uint16_t claimed_side(DecodeState& state, int64_t value) {
    return remember_side(value, state.oversized_side);
}

uint16_t claimed_thumb_side(DecodeState& state, int64_t value) {
    return remember_side(value, state.oversized_thumb_side);
}

int64_t least_data_bytes(DecodeState& state, Loader loader) {
    const DataNeed* need = need_of(loader);
    if (!need) return 0;
    const Extent e = extent_to_back(state, *need);
    return least_coded_bytes(e.width, e.height, bits_per_site(state, *need), need->per_sites);
}

bool claimed_sides_are_sound(DecodeState& state, bool thumbnail) {
    if (int64_t side = thumbnail ? state.oversized_thumb_side : state.oversized_side)
        return refuse(state, "%s", side_refusal(side).c_str());
    if (thumbnail || !state.active_area || state.rotated_sensor_width) return true;
    if (int64_t{state.top_margin} + state.image_height > state.raw_height ||
        int64_t{state.left_margin} + state.image_width > state.raw_width)
        return refuse(state, "image area %dx%d at %d,%d lies outside the %dx%d sensor",
                      state.image_width, state.image_height, state.left_margin, state.top_margin,
                      state.raw_width, state.raw_height);
    return true;
}

bool data_backs_the_claim(DecodeState& state) {
    if (state.write_routine != Writer::write_ppm_tiff) return preview_backs_the_claim(state);
    const DataNeed* need = need_of(state.load_routine);
    if (!need) return true;
    const int64_t start = need->from == From::data_offset ? state.data_offset : 0;
    const int64_t held = std::max<int64_t>(state.input.size - start, 0);
    if (least_data_bytes(state, state.load_routine) <= held) return true;
    return refuse(state, "%s", size_refusal(state.image_width, state.image_height).c_str());
}

}  // namespace pelraw
