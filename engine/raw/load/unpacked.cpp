// 8- and 16-bit sample loaders: plain mosaics, the 45-degree sensor, DNG strips and the
// full-colour layouts.
#include <algorithm>
#include <cstring>

#include "engine/raw/io/bits.h"
#include "engine/raw/io/input.h"
#include "engine/raw/state/mosaic.h"
#include "engine/raw/load/plain_loaders.h"
#include "engine/raw/io/allocate.h"
#include "engine/raw/state/sites.h"
#include "engine/base/thread_pool.h"

namespace pelraw {

namespace {

constexpr int kMaxDngSamples = 16;  // samples per pixel beyond this are taken as corrupt

// Unsigned casts turn negative coordinates into huge ones, so one comparison per axis rejects both
// ends.
bool in_image(DecodeState& state, int row, int col) {
    return static_cast<unsigned>(row) < state.image_height &&
           static_cast<unsigned>(col) < state.image_width;
}

// Full-colour pixel of image site (row, col); null outside the buffer.
Pixel* colour_pixel(DecodeState& state, int row, int col) {
    if (!in_image(state, row, col)) return nullptr;
    size_t index = static_cast<size_t>(row) * state.image_width + col;
    // An index past buffer_pixel_count also gives null.
    return index < buffer_pixel_count(state) ? &state.image_buffer[index] : nullptr;
}

// Stores in the channel the site's colour gives, honouring the 16x16 layout.
void store_sensor_sample(DecodeState& state, int row, int col, uint16_t value) {
    // With shrink 1 each 2x2 group of sites shares one buffer pixel, each site written to the
    // channel sensor_colour gives; sites past the buffer are dropped.
    int buffer_row = row >> state.shrink, buffer_col = col >> state.shrink;
    if (buffer_row >= state.buffer_height || buffer_col >= state.buffer_width) return;
    state.image_buffer[static_cast<size_t>(buffer_row) * state.buffer_width + buffer_col]
                      [sensor_colour(state, row, col)] = value;
}

}  // namespace

void unpacked_load_raw(DecodeState& state) {
    int bits = 1;
    while (bits < 32 && (static_cast<uint64_t>(1) << bits) < state.white_level) bits++;
    // Moves to the first image site: top_margin whole rows, then left_margin samples, two bytes
    // each.
    skip_input(state, (int64_t{state.top_margin} * state.raw_width + state.left_margin) * 2);
    const int width = state.image_width;
    auto row = allocate_zeroed<uint16_t>(state, width, "unpacked_load_raw()");
    for (int r = 0; r < state.image_height; r++) {
        read_u16_array(state, row.get(), width);
        const bool ended = input_exhausted(state);  // before the skip forgets it
        // Skipping the rest of the raw row lands on the next row's left margin, since each row was
        // entered there.
        skip_input(state, (int64_t{state.raw_width} - width) * 2);
        for (int col = 0; col < width; col++) {
            store_sensor_sample(state, r, col, row[col]);
            if (bits < 16 && row[col] >> bits) report_data_error(state);
        }
        // The row read when the input ran out is still stored before stopping.
        if (ended) break;
    }
}

void eight_bit_load_raw(DecodeState& state) {
    const int raw_width = state.raw_width;
    auto bytes = allocate_zeroed<uint8_t>(state, raw_width, "eight_bit_load_raw()");
    // One byte per sample, so top_margin rows are skipped whole.
    skip_input(state, int64_t{state.top_margin} * raw_width);
    uint64_t sum = 0;
    for (int row = 0; row < state.image_height && !input_exhausted(state); row++) {
        if (read_input(state, bytes.get(), raw_width) < static_cast<size_t>(raw_width))
            report_data_error(state);
        for (int col = 0; col < raw_width; col++) {
            uint16_t value = state.tone_curve[bytes[col]];
            // Columns left of left_margin wrap to huge unsigned values, so they join the right
            // margin in the black sum.
            unsigned image_col = static_cast<unsigned>(col - state.left_margin);
            if (image_col < state.image_width)
                store_mosaic_sample(state, row, static_cast<int>(image_col), value);
            else
                sum += value;
        }
    }
    // With at least two margin columns, black is their mean: raw width 650, image width 640 and
    // 480 rows divide by 4800.
    if (state.image_width + 1 < raw_width)
        state.black_level =
            static_cast<uint32_t>(sum / (static_cast<uint64_t>(raw_width - state.image_width) *
                                         std::max<int>(1, state.image_height)));
    // Models starting DC2 keep a black level of 0 whatever the margins hold.
    if (!std::strncmp(state.camera_model, "DC2", 3)) state.black_level = 0;
    // White is the curve's value for the largest byte.
    state.white_level = state.tone_curve[255];
}

void fuji_load_raw(DecodeState& state) {
    skip_input(state, (int64_t{state.top_margin} * state.raw_width + state.left_margin) * 2);
    const int rotated = state.rotated_sensor_width;
    const int wide = state.fuji_layout ? rotated : rotated * 2;
    auto samples = allocate_zeroed<uint16_t>(state, wide, "fuji_load_raw()");
    for (int row = 0; row < state.raw_height; row++) {
        read_u16_array(state, samples.get(), wide);
        const bool ended = input_exhausted(state);  // before the skip forgets it
        skip_input(state, (int64_t{state.raw_width} - wide) * 2);
        for (int col = 0; col < wide; col++) {
            int r, c;
            if (state.fuji_layout) {
                // One step up and right per sample: rotated 10, row 0 maps col 0 to (9, 0) and col
                // 1 to (8, 1); every two rows shift the line by one.
                r = rotated - 1 - col + (row >> 1);
                c = col + ((row + 1) >> 1);
            } else {
                // Pairs of samples share a step: rotated 10, row 0 maps cols 0, 1, 2, 3 to (9, 0),
                // (9, 1), (8, 1), (8, 2).
                r = rotated - 1 + row - (col >> 1);
                c = row + ((col + 1) >> 1);
            }
            if (in_image(state, r, c)) store_mosaic_sample(state, r, c, samples[col]);
        }
        if (ended) break;
    }
}

// Stores the site at file coordinates (row, col) from the samples at cursor and returns where the
// next site's samples begin; both the tile and strip loaders walk a row through it.
const uint16_t* dng_store_pixel(DecodeState& state, int row, int col, const uint16_t* cursor) {
    row -= state.top_margin;
    col -= state.left_margin;
    const bool second_image = state.raw_image_count == 2 && state.selected_image;
    // With two interleaved images the second sample of each site is read, and the cursor is moved
    // back by one on return so the caller stays aligned: with cursor p, p[1] is read and p + 2
    // returned.
    if (second_image) cursor++;
    // Values below 4096 go through the tone curve; larger ones pass unchanged.
    auto linear = [&state](uint16_t value) {
        return value < 4096 ? state.tone_curve[value] : value;
    };
    if (state.cfa_pattern) {
        // A turned sensor uses the same diagonal mapping as fuji_load_raw without fuji_layout.
        if (int w = state.rotated_sensor_width) {
            int r = row + w - 1 - (col >> 1);
            col = row + ((col + 1) >> 1);
            row = r;
        }
        if (in_image(state, row, col)) store_mosaic_sample(state, row, col, linear(*cursor));
        // A mosaic site holds raw_image_count samples, one per image.
        cursor += state.raw_image_count;
    } else {
        if (Pixel* pixel = colour_pixel(state, row, col))
            for (int c = 0; c < std::min(state.tiff_samples, 4); c++)
                (*pixel)[c] = linear(cursor[c]);
        // At most four channels are kept, but the cursor passes all tiff_samples.
        cursor += state.tiff_samples;
    }
    return second_image ? cursor - 1 : cursor;
}

namespace {

// One row of samples; below 16 bits a row starts on a byte of its own.
void read_dng_row(DecodeState& state, uint16_t* row, size_t count, int bits) {
    if (state.tiff_bits == 16) return read_u16_array(state, row, count);
    read_bits(state, -1);
    for (size_t s = 0; s < count; s++) row[s] = static_cast<uint16_t>(read_bits(state, bits));
}

// Tiles run left to right, then down; edge tiles keep their full size in the file, and their
// rows and columns past the picture are skipped. The offsets and their count are the file's
// word: a tile that is missing or points past the end stays black.
void load_dng_tiles(DecodeState& state, int samples, int bits) {
    const int64_t tile_width = state.raw_tile_width, tile_length = state.raw_tile_length;
    if (!tile_width || !tile_length) {
        report_data_error(state);
        return;
    }
    // Tiles across and in all, rounding up: raw width 1000 and height 700 with 256-pixel tiles
    // give 4 across and 12 tiles.
    const int64_t across = (state.raw_width + tile_width - 1) / tile_width;
    const int64_t tiles = across * ((state.raw_height + tile_length - 1) / tile_length);
    // One tile has its offset in the entry itself; more have a table there.
    const bool table = state.raw_tile_count > 1;
    const int64_t listed =
        table ? state.input.entries_fit(state.raw_tile_count, state.data_offset, 4) : 1;
    // Too few entries is reported, and only the listed tiles are loaded.
    if (listed < tiles) report_data_error(state);
    // Bytes per tile row in the file, rounded up to whole bytes: a 256-wide single-sample 12-bit
    // tile gives 384; edge tiles use the same stride.
    const int64_t row_bytes = (tile_width * samples * bits + 7) / 8;
    // No tile row stored here is wider than the tile or than the raw width.
    const int64_t widest = std::min<int64_t>(tile_width, state.raw_width);
    auto row = allocate_zeroed<uint16_t>(state, static_cast<size_t>(widest) * samples + 1,
                                         "adobe_dng_load_raw_nc()");
    for (int64_t t = 0; t < std::min(listed, tiles); t++) {
        int64_t offset = state.data_offset;
        if (table) {
            seek_input(state, state.data_offset + 4 * t);
            offset = read_u32(state);
        }
        if (offset >= state.input.size) {
            report_data_error(state);
            continue;
        }
        // Tile t sits at grid row t / across and column t % across: with 4 across and 256-pixel
        // tiles, tile 5 starts at (256, 256).
        const int64_t top = t / across * tile_length, left = t % across * tile_width;
        const int64_t rows = std::min(tile_length, state.raw_height - top);
        const int64_t columns = std::min(tile_width, state.raw_width - left);
        for (int64_t r = 0; r < rows && !input_exhausted(state); r++) {
            // Each tile row is sought on its own at the full-width stride.
            seek_input(state, offset + r * row_bytes);
            read_dng_row(state, row.get(), static_cast<size_t>(columns) * samples, bits);
            const uint16_t* cursor = row.get();
            for (int64_t c = 0; c < columns; c++)
                cursor = dng_store_pixel(state, static_cast<int>(top + r),
                                         static_cast<int>(left + c), cursor);
        }
    }
}

}  // namespace

void adobe_dng_load_raw_nc(DecodeState& state) {
    const int samples = state.tiff_samples;
    // A mosaic steps by the image count per site; both must stay inside one row of samples.
    if (samples < 1 || samples > kMaxDngSamples ||
        (state.cfa_pattern && state.raw_image_count > unsigned(samples))) {
        report_data_error(state);
        return;
    }
    // The bit reader is never asked for more than 16 bits per sample.
    const int bits = std::clamp(state.tiff_bits, 0, 16);
    if (state.raw_tile_count) return load_dng_tiles(state, samples, bits);
    const size_t count = static_cast<size_t>(state.raw_width) * samples;
    // Rows are read in file order a block at a time, then stored on every core. Only where
    // every site has a pixel channel of its own: at half size or on a turned sensor two sites
    // may share one, and the later must win as in one thread.
    const bool split = state.tiff_bits == 16 && !state.shrink && !state.rotated_sensor_width;
    // About 4 MiB of rows per block, from 1 to 256 rows: raw width 10000 with 3 samples gives
    // 4194304 / 60002 = 69 rows; storing in one thread keeps one row.
    const int block_rows =
        split ? static_cast<int>(std::clamp<size_t>((size_t{4} << 20) / (2 * count + 2), 1, 256))
              : 1;
    auto rows = allocate_zeroed<uint16_t>(state, count * block_rows + 1, "adobe_dng_load_raw_nc()");
    for (int top = 0; top < state.raw_height && !input_exhausted(state); top += block_rows) {
        int height = std::min(block_rows, state.raw_height - top);
        for (int i = 0; i < height; i++) {
            read_dng_row(state, rows.get() + i * count, count, bits);
            // A block ends at the row during which the input ran out; that row is still stored.
            if (input_exhausted(state)) height = i + 1;
        }
        auto store = [&](int first, int last) {
            for (int i = first; i < last; i++) {
                const uint16_t* cursor = rows.get() + i * count;
                for (int col = 0; col < state.raw_width; col++)
                    cursor = dng_store_pixel(state, top + i, col, cursor);
            }
        };
        if (split)
            parallel_for(0, height, 8, store);
        else
            store(0, height);
    }
}

void rgb_16bit_load_raw(DecodeState& state) {
    const int width = state.image_width;
    auto samples =
        allocate_zeroed<uint16_t>(state, static_cast<size_t>(3) * width, "rgb_16bit_load_raw()");
    for (int row = 0; row < state.image_height && !input_exhausted(state); row++) {
        // Three interleaved 16-bit samples per pixel with no margins: each row is image_width
        // pixels.
        read_u16_array(state, samples.get(), static_cast<size_t>(3) * width);
        for (int col = 0; col < width; col++)
            if (Pixel* pixel = colour_pixel(state, row, col))
                for (int c = 0; c < 3; c++) (*pixel)[c] = samples[3 * col + c];
    }
}

void interleaved_16bit_load_raw(DecodeState& state) {
    // The upper bits of thumb_misc give samples per pixel and the low five the bit depth: 3 << 5 |
    // 12 gives three samples and white 4095.
    const int per_pixel = state.thumb_misc >> 5;
    // At most four channels are kept; the row stride still counts every sample per pixel.
    state.color_count = std::clamp(per_pixel, 1, 4);
    state.white_level =
        static_cast<uint32_t>((static_cast<uint64_t>(1) << (state.thumb_misc & 31)) - 1);
    const int width = state.image_width;
    auto samples = allocate_zeroed<uint16_t>(state, static_cast<size_t>(per_pixel) * width,
                                             "interleaved_16bit_load_raw()");
    for (int row = 0; row < state.image_height && !input_exhausted(state); row++) {
        read_u16_array(state, samples.get(), static_cast<size_t>(per_pixel) * width);
        for (int col = 0; col < width; col++)
            if (Pixel* pixel = colour_pixel(state, row, col))
                for (int c = 0; c < state.color_count; c++)
                    (*pixel)[c] = samples[static_cast<size_t>(per_pixel) * col + c];
    }
}

void leaf_hdr_load_raw(DecodeState& state) {
    const int raw_width = state.raw_width;
    auto samples = allocate_zeroed<uint16_t>(state, raw_width, "leaf_hdr_load_raw()");
    // A zero strip length (a crafted file) is read as one strip per plane.
    const unsigned strip_rows =
        state.tile_length ? state.tile_length : std::max<unsigned>(1, state.raw_height);
    // Strips per plane, rounded up: 1000 rows in 64-row strips need 16.
    const unsigned strips_per_plane = (state.raw_height + strip_rows - 1) / strip_rows;
    for (int c = 0; c < state.tiff_samples; c++) {
        // With a mosaic only the plane numbered selected_image is read; the others are skipped at
        // once.
        const bool wanted = !state.cfa_pattern || static_cast<unsigned>(c) == state.selected_image;
        for (unsigned row = 0; row < state.raw_height && !input_exhausted(state); row++) {
            if (!wanted) break;
            // At a strip's first row its offset comes from the table at data_offset, entry c *
            // strips_per_plane + row / strip_rows: plane 1, row 128, 16 strips per plane and
            // 64-row strips read entry 18; reading then starts past the left margin.
            if (row % strip_rows == 0) {
                seek_input(state, state.data_offset +
                                      4 * (int64_t{c} * strips_per_plane + row / strip_rows));
                seek_input(state, int64_t{read_u32(state)} + state.left_margin * 2);
            }
            read_u16_array(state, samples.get(), raw_width);
            int image_row = static_cast<int>(row) - state.top_margin;
            // Margin rows are still read, so the file position keeps pace with row.
            if (image_row < 0 || image_row >= state.image_height) continue;
            for (int col = 0; col < state.image_width && col < raw_width; col++) {
                if (state.cfa_pattern)
                    store_mosaic_sample(state, image_row, col, samples[col]);
                else if (Pixel* pixel = colour_pixel(state, image_row, col); pixel && c < 4)
                    (*pixel)[c] = samples[col];
            }
        }
    }
    // Full-colour planes take the whole 16-bit range as white.
    if (!state.cfa_pattern) {
        state.white_level = 0xFFFF;
        state.keep_camera_colours = 1;
    }
}

void sinar_4shot_load_raw(DecodeState& state) {
    if (state.selected_image || state.half_size_output) {
        // selected_image 1 to 4 picks shots 0 to 3, clamped at 3; half size alone takes shot 0,
        // read as a plain mosaic.
        unsigned shot = std::min(state.selected_image ? state.selected_image - 1 : 0u, 3u);
        seek_input(state, state.data_offset + 4 * int64_t{shot});
        seek_input(state, read_u32(state));
        unpacked_load_raw(state);
        return;
    }
    const size_t size = static_cast<size_t>(state.image_height) * state.image_width;
    // A buffer of full image size with shrink 0, so each shot's sites land one per pixel.
    state.image_buffer = allocate_zeroed<Pixel>(state, size, "sinar_4shot_load_raw()");
    state.shrink = 0;
    state.buffer_height = state.image_height;
    state.buffer_width = state.image_width;
    const int raw_width = state.raw_width;
    auto samples = allocate_zeroed<uint16_t>(state, raw_width, "sinar_4shot_load_raw()");
    for (int shot = 0; shot < 4; shot++) {
        // A table of 32-bit shot offsets starts at data_offset.
        seek_input(state, state.data_offset + 4 * shot);
        seek_input(state, read_u32(state));
        for (int row = 0; row < state.raw_height && !input_exhausted(state); row++) {
            read_u16_array(state, samples.get(), raw_width);
            // Bit 1 of the shot moves its rows up by one and bit 0 its columns left: shot 3 puts
            // raw site (top + 1, left + 1) on pixel (0, 0), in the channel of the pattern colour
            // at the raw site.
            int r = row - state.top_margin - (shot >> 1 & 1);
            if (r < 0 || r >= state.image_height) continue;
            for (int col = 0; col < raw_width; col++) {
                int c = col - state.left_margin - (shot & 1);
                if (Pixel* pixel = colour_pixel(state, r, c))
                    (*pixel)[pattern_colour_at(state, row, col)] = samples[col];
            }
        }
    }
    // The buffer now holds full-colour pixels, not a mosaic.
    state.cfa_pattern = 0;
    state.shrink = 0;
}

}  // namespace pelraw
