// The choice made once a TIFF structure's directories are read: which one holds the raw
// image, the loader its compression and depth call for, and the thumbnail.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/raw/io/claims.h"
#include "engine/raw/io/input.h"
#include "engine/raw/io/ljpeg.h"
#include "engine/raw/parse/tiff_internal.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

int64_t area(int64_t width, int64_t height) { return width * height; }

// The largest directory is the raw image; ties keep the first. Returns its slot or -1.
int choose_raw_image(DecodeState& state, int& max_samples) {
    // The comparison starts from whatever raw_width and raw_height already hold, and a slot
    // replaces it only when strictly larger.
    int raw = -1;
    max_samples = 0;
    for (int i = 0; i < state.ifd_count; i++) {
        const IfdInfo& ifd = state.ifd_table[i];
        // This is taken before either skip, so previews and smaller slots still count. Sample
        // counts 1, 4 and 3 give min(3, 4) = 3, the count choose_thumbnail then requires.
        max_samples = std::min(3, std::max(max_samples, ifd.samples));
        if (ifd.compression == 6 && ifd.samples == 3) continue;  // a colour preview
        if (area(ifd.width, ifd.height) <= area(state.raw_width, state.raw_height)) continue;
        state.raw_width = claimed_side(state, static_cast<uint32_t>(ifd.width));
        state.raw_height = claimed_side(state, static_cast<uint32_t>(ifd.height));
        state.tiff_bits = ifd.bits;
        state.tiff_compression = ifd.compression;
        state.data_offset = static_cast<uint32_t>(ifd.offset);
        state.tiff_orientation = ifd.orientation;
        state.tiff_samples = ifd.samples;
        state.raw_tile_width = ifd.tile_width;
        state.raw_tile_length = ifd.tile_length;
        state.raw_tile_count = ifd.tile_count;
        raw = i;
    }
    return raw;
}

bool make_begins(DecodeState& state, const char* prefix) {
    return !std::strncmp(state.camera_make, prefix, std::strlen(prefix));
}

void choose_uncompressed_loader(DecodeState& state, const IfdInfo& ifd) {
    // The depth picks a loader first; the two tests after the switch can override it, and unlisted
    // depths leave load_routine unchanged.
    switch (state.tiff_bits) {
        case 8: state.load_routine = Loader::eight_bit_load_raw; break;
        case 12:
            // For 12 bits the make prefix decides: NIKON and PENTAX each get their own loader, and
            // every other make gets the packed one.
            state.load_routine = make_begins(state, "NIKON")    ? Loader::bitstream_12bit_load_raw
                                 : make_begins(state, "PENTAX") ? Loader::unpacked_load_raw
                                                                : Loader::packed_12bit_load_raw;
            break;
        case 14:
        case 16: state.load_routine = Loader::unpacked_load_raw; break;
        default: break;
    }
    // Here the byte count is area times 8/5, which is 12.8 bits per pixel. A 1000 x 1000 slot with
    // 1,600,000 bytes gives 8,000,000 on both sides and takes this loader whatever the depth said.
    if (int64_t{ifd.byte_count} * 5 == area(state.raw_width, state.raw_height) * 8)
        state.load_routine = Loader::olympus_e300_load_raw;
    // This is checked last, so a 12-bit slot with photometric 2 ends with this loader even after a
    // byte-count match.
    if (state.tiff_bits == 12 && ifd.photometric == 2)
        state.load_routine = Loader::two_field_12bit_load_raw;
}

struct CompressionName {
    int compression;
    const char* name;
};

// Compressions raw files are known to use that no loader here reads (lossless JPEG, 7, and
// none, 1, are read).
constexpr CompressionName kCompressionNames[] = {
    {8, "deflate"}, {9, "VC-5"}, {34892, "lossy JPEG"}, {52546, "JPEG XL"}};

void refuse_compression(DecodeState& state, int compression) {
    // The message names DNG when dng_version is nonzero, and a listed compression adds its name:
    // 34892 reports as lossy JPEG, while other numbers are reported bare.
    const char* kind = state.dng_version ? "DNG compression" : "compression";
    for (const CompressionName& row : kCompressionNames)
        if (row.compression == compression)
            return refuse_raw_data(state, "%s %d (%s) is not supported", kind, compression,
                                   row.name);
    refuse_raw_data(state, "%s %d is not supported", kind, compression);
}

struct CompressionRow {
    int compression;
    Loader loader;
};

// Compressions whose loader does not depend on anything else.
constexpr CompressionRow kCompressionLoaders[] = {
    {6, Loader::ljpeg_load_raw},
    {7, Loader::ljpeg_load_raw},
    {99, Loader::ljpeg_load_raw},
    {262, Loader::kodak_262_load_raw},
    {32767, Loader::sony_arw2_load_raw},
    {32769, Loader::bitstream_12bit_load_raw},
    {32773, Loader::packed_12bit_load_raw},
    {34713, Loader::nikon_compressed_load_raw},
    {32867, Loader::none},
    {65535, Loader::fixed_table_load_raw},
};

void choose_loader(DecodeState& state, const IfdInfo& ifd) {
    int compression = state.tiff_compression;
    if (compression == 0 || compression == 1) return choose_uncompressed_loader(state, ifd);
    // The first matching row wins; 32867 maps to Loader::none, so it sets no loader yet is not
    // refused.
    for (const CompressionRow& row : kCompressionLoaders) {
        if (row.compression != compression) continue;
        state.load_routine = row.loader;
        return;
    }
    // For 65000 the loader follows photometric. Photometric 2 and 6 are full colour, so the mosaic
    // pattern is cleared; any other value leaves the loader unchanged and is not refused.
    if (compression == 65000) {
        if (ifd.photometric == 2) state.load_routine = Loader::kodak_block_rgb_load_raw;
        if (ifd.photometric == 6) state.load_routine = Loader::kodak_block_ycc_load_raw;
        if (ifd.photometric == 32803) state.load_routine = Loader::kodak_block_mosaic_load_raw;
        if (ifd.photometric == 2 || ifd.photometric == 6) state.cfa_pattern = 0;
        return;
    }
    refuse_compression(state, compression);
}

// RGB or 8-bit grey images are pictures, not sensor data.
void reject_pictures(DecodeState& state, int raw) {
    if (state.dng_version || raw < 0) return;
    const IfdInfo& ifd = state.ifd_table[raw];
    // Two kinds are refused: three samples with data bytes at a depth other than 14 or 2048, and
    // uncompressed 8-bit data with photometric 1.
    if ((state.tiff_samples == 3 && ifd.byte_count && state.tiff_bits != 14 &&
         state.tiff_bits != 2048) ||
        (state.tiff_bits == 8 && state.tiff_compression == 1 && ifd.photometric == 1))
        refuse_raw_data(state, "its image is a picture, not raw sensor data");
}

// Pixels weighed by their depth: deep small images lose to shallow large ones.
int64_t thumb_weight(int64_t width, int64_t height, int64_t bits) {
    // Dividing by (bits + 1) squared favours size: 160 x 120 at 8 bits weighs 19200 / 81 = 237,
    // while 1600 x 1200 at 16 bits weighs 1920000 / 289 = 6643.
    return area(width, height) / ((bits + 1) * (bits + 1));
}

void choose_thumbnail(DecodeState& state, int raw, int max_samples) {
    int thm = -1;
    for (int i = 0; i < state.ifd_count; i++) {
        const IfdInfo& ifd = state.ifd_table[i];
        // The raw slot is never its own thumbnail, and only slots with choose_raw_image's sample
        // count compete.
        if (i == raw || ifd.samples != max_samples) continue;
        // The current best starts from the thumbnail fields, possibly set from a lossless JPEG
        // header, with thumb_misc as its depth. A tie keeps the earlier candidate, and negative
        // bit counts weigh as zero.
        if (thumb_weight(state.thumb_width, state.thumb_height, state.thumb_misc) >=
            thumb_weight(ifd.width, ifd.height, std::max(ifd.bits, 0)))
            continue;
        state.thumb_width = claimed_thumb_side(state, static_cast<uint32_t>(ifd.width));
        state.thumb_height = claimed_thumb_side(state, static_cast<uint32_t>(ifd.height));
        state.thumb_offset = static_cast<uint32_t>(ifd.offset);
        state.thumb_length = static_cast<uint32_t>(ifd.byte_count);
        state.thumb_misc = static_cast<uint16_t>(ifd.bits);
        thm = i;
    }
    if (thm < 0) return;
    const IfdInfo& ifd = state.ifd_table[thm];
    // The depth stays in the low five bits and the sample count goes above them, so 8 bits and 3
    // samples give 8 | 96 = 104.
    state.thumb_misc |= static_cast<uint16_t>(ifd.samples << 5);
    // Uncompressed data up to 8 bits is written directly and deeper data goes through a loader;
    // unlisted compressions leave both routines unchanged.
    switch (ifd.compression) {
        case 0: state.thumb_write_routine = Writer::layer_thumb; break;
        case 1:
            if (ifd.bits <= 8)
                state.thumb_write_routine = Writer::ppm_thumb;
            else
                state.thumb_load_routine = Loader::interleaved_16bit_load_raw;
            break;
        case 65000:
            state.thumb_load_routine = ifd.photometric == 6 ? Loader::kodak_block_ycc_load_raw
                                                            : Loader::kodak_block_rgb_load_raw;
            break;
        default: break;
    }
}

}  // namespace

void choose_images(DecodeState& state) {
    // 16 is the assumed thumbnail depth unless a lossless JPEG header at thumb_offset supplies
    // precision and sides, which then become the weight to beat.
    state.thumb_misc = 16;
    if (state.thumb_offset) {
        seek_input(state, state.thumb_offset);
        LosslessJpegHeader jh;
        if (ljpeg_start(state, jh, 1)) {
            state.thumb_misc = static_cast<uint16_t>(jh.precision);
            state.thumb_width = static_cast<uint16_t>(jh.columns);
            state.thumb_height = static_cast<uint16_t>(jh.rows);
        }
    }
    int max_samples;
    int raw = choose_raw_image(state, max_samples);
    // The stored factor is multiplied by half the raw width rounded up and narrowed to 16 bits: a
    // factor of 1 with raw_width 4001 becomes 2001.
    state.rotated_sensor_width =
        static_cast<uint16_t>(state.rotated_sensor_width * ((state.raw_width + 1) / 2));
    if (state.ifd_table[0].orientation) state.tiff_orientation = state.ifd_table[0].orientation;
    // A loader already set, for example by read_ixpress_header, is kept.
    if (raw >= 0 && state.load_routine == Loader::none) choose_loader(state, state.ifd_table[raw]);
    reject_pictures(state, raw);
    choose_thumbnail(state, raw, max_samples);
}

}  // namespace pelraw
