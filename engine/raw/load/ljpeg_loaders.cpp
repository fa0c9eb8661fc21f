// Lossless-JPEG streams (plain, sliced, tiled) and the Canon compressed blocks.
#include "engine/raw/load/ljpeg_loaders.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

#include "engine/raw/io/bits.h"
#include "engine/raw/io/input.h"
#include "engine/raw/io/ljpeg.h"
#include "engine/raw/state/mosaic.h"
#include "engine/raw/load/plain_loaders.h"
#include "engine/raw/io/allocate.h"
#include "engine/raw/state/sites.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Average of the samples outside the picture's columns, or the running sum when there are none.
void set_margin_black(DecodeState& state, uint64_t sum) {
    // Example: a raw width of 4000 against 3950 picture columns over 2000 rows divides the sum by
    // 100000. The result is then capped at UINT32_MAX.
    if (state.raw_width > state.image_width && state.image_height > 0)
        sum /= static_cast<uint64_t>(state.raw_width - state.image_width) * state.image_height;
    state.black_level = static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
}

// Where a sliced stream's sample lands: slices are filled top to bottom, left to right.
// False when the slice table cannot place it.
bool slice_position(DecodeState& state, int64_t index, int rows, int& row, int& col) {
    // The slice table holds the count of full slices, their width, and the last slice's width.
    // Example: {2, 100, 50} with rows 10 gives index 2345 slice 2 (the last), remainder 345, so
    // row 6 and column 45 + 200 = 245.
    const int64_t full = state.slice_widths[0], width = state.slice_widths[1];
    const int64_t slice_samples = width * rows;
    int64_t i = index / slice_samples;
    const bool last = i >= full;
    if (last) i = full;
    index -= i * slice_samples;
    const int64_t w = last ? state.slice_widths[2] : width;
    // An empty last slice would make the division below undefined.
    if (w == 0) return false;
    const int64_t r = index / w, c = index % w + i * width;
    if (r > INT32_MAX || c > INT32_MAX) return false;
    row = static_cast<int>(r);
    col = static_cast<int>(c);
    return true;
}

}  // namespace

// Lays the stream's samples out row-major over the raw sensor through a running (row, col) that
// wraps at raw_width, remapped by the slice table when one is given. Picture samples go to the
// mosaic, and margin columns are averaged into the black level.
void ljpeg_load_raw(DecodeState& state) {
    LosslessJpegHeader jh;
    if (!ljpeg_start(state, jh, 0))
        return report_data_error(state);  // an empty picture is no success
    const int jwide = jh.columns * jh.components;
    const bool sliced = state.slice_widths[0] != 0;
    if (sliced) {
        // A table that leaves columns uncovered or has empty slices would scatter samples.
        const int64_t covered =
            int64_t{state.slice_widths[0]} * state.slice_widths[1] + state.slice_widths[2];
        // slice_position divides by the slice width times the row count, so an empty full or last
        // slice cannot be placed.
        if (state.slice_widths[1] == 0 || state.slice_widths[2] == 0) {
            report_data_error(state);
            return;
        }
        // A width mismatch is only reported; the samples are still placed.
        if (covered != state.raw_width) report_data_error(state);
    }
    read_bits(state, -1);
    // The stream must fill the sensor; what it holds is still placed when it is short.
    const int64_t sensor_samples = int64_t{state.raw_width} * state.raw_height;
    if (int64_t{jh.rows} * jwide < sensor_samples) report_data_error(state);
    // This is one row more than the sensor needs. Example: 100 samples at a row width of 30 give
    // (100 + 59) / 30 = 5 rows, not 4.
    const int64_t needed_rows = jwide > 0 ? (sensor_samples + 2 * jwide - 1) / jwide : 0;
    const int stream_rows = static_cast<int>(std::min<int64_t>(jh.rows, needed_rows));

    int row = 0, col = 0;
    int min_value = INT32_MAX;
    uint64_t black = state.black_level;
    for (int jrow = 0; jrow < stream_rows; jrow++) {
        const uint16_t* samples = decode_lossless_row(state, jrow, jh);
        if (!samples) break;
        for (int jcol = 0; jcol < jwide; jcol++) {
            unsigned value = samples[jcol];
            // Samples of at most 12 bits go through the tone curve; wider ones are stored as read.
            if (jh.precision <= 12) value = state.tone_curve[value];
            // An unplaceable sample ends this stream row; the next row is still decoded.
            if (sliced && !slice_position(state, int64_t{jrow} * jwide + jcol, jh.rows, row, col))
                break;
            // This width is stored two columns late; the shift must not move the running
            // position, or every later sample would drift further.
            int site_row = row, site_col = col;
            // A sample shifted before column 0 moves to the end of the previous row. In row 0 that
            // makes the row -1, which the unsigned check below drops.
            if (state.raw_width == 3984 && (site_col -= 2) < 0) {
                site_row--;
                site_col += state.raw_width;
            }
            // The unsigned compare rejects rows above the top margin as well as below the picture;
            // those samples count nowhere.
            if (static_cast<unsigned>(site_row - state.top_margin) < state.image_height) {
                if (static_cast<unsigned>(site_col - state.left_margin) < state.image_width) {
                    store_mosaic_sample(state, site_row - state.top_margin,
                                        site_col - state.left_margin, static_cast<uint16_t>(value));
                    // min_value tracks only samples stored in the picture, for the KODAK black
                    // level below.
                    min_value = std::min(min_value, static_cast<int>(value));
                } else {
                    black += value;
                }
            }
            // The running position wraps at the sensor width whatever the stream's row width is.
            if (++col >= state.raw_width) {
                col = 0;
                row++;
            }
        }
        if (input_exhausted(state)) break;
    }
    set_margin_black(state, black);
    // For a KODAK make (compared ignoring case), the smallest stored sample replaces the margin
    // average, provided any sample was stored.
    if (!strcasecmp(state.camera_make, "KODAK") && min_value != INT32_MAX)
        state.black_level = static_cast<uint32_t>(min_value);
}

namespace {

// Three pairs of code tables in the DHT layout: 16 counts, then the symbols in code order.
// The first of a pair codes a block's first coefficient, the second the other 63 (high
// nibble: coefficients to skip, low nibble: difference bits).
constexpr uint8_t kFirstTables[3][29] = {
    {0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 5, 6, 2, 7, 1, 8, 9, 0, 10, 11, 255},
    {0, 2, 2, 3, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 3, 2, 4, 1, 5, 0, 6, 7, 9, 8, 10, 11, 255},
    {0, 0, 6, 3, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 5, 7, 4, 8, 3, 9, 2, 0, 10, 1, 11, 255},
};

constexpr uint8_t kSecondTables[3][180] = {
    {0,   2,   2,   2,   1,   4,   2,   1,   2,   5,   1,   1,   0,   0,   0,   139, 3,   4,
     2,   5,   1,   6,   7,   8,   18,  19,  17,  20,  9,   21,  34,  0,   33,  22,  10,  240,
     35,  23,  36,  49,  50,  24,  25,  51,  37,  65,  52,  66,  53,  81,  54,  55,  56,  41,
     121, 38,  26,  57,  86,  87,  40,  39,  82,  85,  88,  67,  118, 89,  119, 84,  97,  249,
     113, 120, 117, 150, 151, 73,  183, 83,  215, 116, 182, 152, 71,  72,  149, 105, 153, 145,
     250, 184, 104, 181, 185, 214, 247, 216, 103, 70,  69,  148, 137, 248, 129, 213, 246, 180,
     136, 177, 42,  68,  114, 217, 135, 102, 212, 245, 58,  167, 115, 169, 168, 134, 98,  199,
     101, 200, 201, 161, 244, 209, 233, 90,  146, 133, 166, 231, 147, 232, 193, 198, 122, 100,
     225, 74,  106, 230, 179, 241, 211, 165, 138, 178, 154, 186, 132, 164, 99,  229, 197, 243,
     210, 196, 130, 170, 218, 228, 242, 202, 131, 163, 162, 195, 234, 194, 226, 227, 255, 255},
    {0,   2,   2,   1,   4,   1,   4,   1,   3,   3,   1,   0,   0,   0,   0,   140, 2,   3,
     1,   4,   5,   18,  17,  6,   19,  7,   8,   20,  34,  9,   33,  0,   35,  21,  49,  50,
     10,  22,  240, 36,  51,  65,  66,  25,  23,  37,  24,  81,  52,  67,  82,  41,  53,  97,
     57,  113, 98,  54,  83,  38,  56,  26,  55,  129, 39,  145, 121, 85,  69,  40,  114, 89,
     161, 177, 68,  105, 84,  88,  209, 250, 87,  225, 241, 185, 73,  71,  99,  106, 249, 86,
     70,  168, 42,  74,  120, 153, 58,  117, 116, 134, 101, 193, 118, 182, 150, 214, 137, 133,
     201, 245, 149, 180, 199, 247, 138, 151, 184, 115, 183, 216, 217, 135, 167, 122, 72,  130,
     132, 234, 244, 166, 197, 90,  148, 164, 198, 146, 195, 104, 181, 200, 228, 229, 230, 233,
     162, 163, 227, 194, 102, 103, 147, 170, 212, 213, 231, 248, 136, 154, 215, 119, 196, 100,
     226, 152, 165, 202, 218, 232, 243, 246, 169, 178, 179, 242, 210, 131, 186, 211, 255, 255},
    {0,   0,   6,   2,   1,   3,   3,   2,   5,   1,   2,   2,   8,   10,  0,   117, 4,   5,
     3,   6,   2,   7,   1,   8,   9,   18,  19,  20,  17,  21,  10,  22,  23,  240, 0,   34,
     33,  24,  35,  25,  36,  50,  49,  37,  51,  56,  55,  52,  53,  54,  57,  121, 87,  88,
     89,  40,  86,  120, 39,  65,  41,  119, 38,  66,  118, 153, 26,  85,  152, 151, 249, 72,
     84,  150, 137, 71,  183, 73,  250, 117, 104, 182, 103, 105, 185, 184, 216, 82,  215, 136,
     181, 116, 81,  70,  217, 248, 58,  214, 135, 69,  122, 149, 213, 246, 134, 180, 169, 148,
     83,  42,  168, 67,  245, 247, 212, 102, 167, 90,  68,  138, 201, 232, 200, 231, 154, 106,
     115, 74,  97,  199, 244, 198, 101, 233, 114, 230, 113, 145, 147, 166, 218, 146, 133, 98,
     243, 197, 178, 164, 132, 186, 100, 165, 179, 210, 129, 229, 211, 170, 196, 202, 242, 177,
     228, 209, 131, 99,  234, 195, 226, 130, 241, 163, 194, 161, 193, 227, 162, 225, 255, 255},
};

// The code-byte scan and, when no low bits are present, the compressed data start at this offset.
// Low bits start at byte 26 at 2 bits per sample, read in bands of 8 rows.
constexpr int kCanonDataStart = 540;
constexpr int kCanonLowBitsStart = 26;
constexpr int kCanonLowBitsScan = 16384;
constexpr int kCanonBandRows = 8;

// Decodes the 64 differences of one block into `diff`.
void decode_canon_block(DecodeState& state, const DecoderNode* first, const DecoderNode* rest,
                        int diff[64]) {
    // Coefficients that are not coded stay 0.
    std::fill(diff, diff + 64, 0);
    for (int i = 0; i < 64; i++) {
        const int leaf = decode_symbol(state, i ? rest : first);
        // Symbol 0 after the first coefficient ends the block.
        if (leaf == 0 && i > 0) break;
        // 255 leaves this coefficient at 0 and moves on to the next.
        if (leaf == 255) continue;
        // The high nibble skips coefficients. Example: 0x23 at i 5 skips to i 7 and reads 3 bits.
        i += leaf >> 4;
        const int length = leaf & 15;
        if (length == 0) continue;
        int value = static_cast<int>(read_bits(state, length));
        if ((value & (1 << (length - 1))) == 0) value -= (1 << length) - 1;
        // A skip can run past the last coefficient, and the value is then dropped.
        if (i < 64) diff[i] = value;
    }
}

}  // namespace

// Looks for 0xFF bytes from offset 540. Any 0xFF followed by a nonzero byte gives 1, every 0xFF
// followed by 0 gives 0, and no 0xFF at all gives 1. Ending at got - 1 keeps bytes[i + 1] within
// what was read.
int canon_low_bits_present(DecodeState& state) {
    auto bytes = allocate_zeroed<uint8_t>(state, kCanonLowBitsScan, "canon_compressed_load_raw()");
    seek_input(state, 0);
    // A look at the file's start, which may be shorter than the scan: no read of the data.
    const int got = static_cast<int>(read_input_ahead(state, bytes.get(), kCanonLowBitsScan));
    int result = 1;
    const int end = std::min(got - 1, kCanonLowBitsScan - 1);
    for (int i = kCanonDataStart; i < end; i++) {
        if (bytes[i] != 0xFF) continue;
        if (bytes[i + 1]) return 1;
        result = 0;
    }
    return result;
}

void canon_compressed_load_raw(DecodeState& state) {
    // The compression value picks one of the three table pairs; out-of-range values clamp to the
    // nearest.
    const int table = std::clamp(state.tiff_compression, 0, 2);
    reset_decoder_pool(state);
    const DecoderNode* first = decoder_pool_root(state);
    // The first decoder is built from the pool root and the second from the node after it, so
    // their order must stay as it is.
    build_decoder(state, kFirstTables[table], 0);
    const DecoderNode* rest = next_free_node(state);
    build_decoder(state, kSecondTables[table], 0);

    const int raw_width = state.raw_width, raw_height = state.raw_height;
    auto band = allocate_zeroed<uint16_t>(state, static_cast<size_t>(kCanonBandRows) * raw_width,
                                          "canon_compressed_load_raw()");
    const int low_bits = canon_low_bits_present(state);
    // Without low bits the samples stay 10-bit.
    if (!low_bits) state.white_level = 1023;
    // The compressed data follows the low-bit area of raw_height * raw_width / 4 bytes. Example:
    // 2000 x 3000 gives 1,500,000 bytes, so the data starts at 1,500,540.
    seek_input(state, kCanonDataStart + int64_t{low_bits} * raw_height * raw_width / 4);
    state.ff_stuffing = 1;
    read_bits(state, -1);

    auto packed = allocate_zeroed<uint8_t>(state, static_cast<size_t>(raw_width) * 2,
                                           "canon_compressed_load_raw()");
    int carry = 0;
    int64_t site = 0;
    int base[2] = {512, 512};
    uint64_t black = state.black_level;
    int diff[64];
    for (int row = 0; row < raw_height; row += kCanonBandRows) {
        const int band_rows = std::min(kCanonBandRows, raw_height - row);
        // Example: 8 rows of 2672 samples make 334 blocks of 64.
        const int blocks = band_rows * raw_width >> 6;
        for (int block = 0; block < blocks; block++) {
            decode_canon_block(state, first, rest, diff);
            // Each block's first difference is relative to the previous block's first, across
            // bands too.
            diff[0] += carry;
            carry = diff[0];
            for (int i = 0; i < 64; i++) {
                // site counts samples over the whole sensor. At each raw row start, both
                // column-parity sums restart at 512.
                if (site++ % raw_width == 0) base[0] = base[1] = 512;
                base[i & 1] += diff[i];
                const auto value = static_cast<uint16_t>(base[i & 1]);
                band[block * 64 + i] = value;
                if (value > 1023) report_data_error(state);
            }
        }
        // This is taken before the low-bit reads, which move the input elsewhere.
        const bool exhausted = input_exhausted(state);
        if (low_bits) {
            // Reads this band's low bits from their own area, then returns to the compressed data.
            const int64_t resume = tell_input(state);
            seek_input(state, kCanonLowBitsStart + int64_t{row} * raw_width / 4);
            const size_t want = static_cast<size_t>(raw_width) * 2;
            const size_t got = read_input(state, packed.get(), want);
            if (got < want) {
                report_data_error(state);
                std::fill(packed.get() + got, packed.get() + want, 0);
            }
            uint16_t* sample = band.get();
            // Each packed byte gives 2 bits to four consecutive samples, lowest pair first; a
            // sample becomes sample * 4 + bits. Example: 300 with bits 2 gives 1202.
            for (size_t i = 0; i < want; i++)
                for (int shift = 0; shift < 8; shift += 2, sample++) {
                    *sample = static_cast<uint16_t>((*sample << 2) + (packed[i] >> shift & 3));
                    if (raw_width == 2672 && *sample < 512) *sample += 2;
                }
            seek_input(state, resume);
        }
        for (int r = 0; r < band_rows; r++) {
            const int image_row = row - state.top_margin + r;
            // Band rows outside the picture are skipped; the unsigned cast also catches rows above
            // the top margin.
            if (static_cast<unsigned>(image_row) >= state.image_height) continue;
            for (int col = 0; col < raw_width; col++) {
                const uint16_t value = band[static_cast<size_t>(r) * raw_width + col];
                const int image_col = col - state.left_margin;
                if (static_cast<unsigned>(image_col) < state.image_width)
                    store_mosaic_sample(state, image_row, image_col, value);
                else
                    black += value;
            }
        }
        if (exhausted) break;
    }
    // With no margin columns, the black level is the raw running sum, capped.
    if (state.raw_width > state.image_width)
        set_margin_black(state, black);
    else
        state.black_level = static_cast<uint32_t>(std::min<uint64_t>(black, UINT32_MAX));
}

namespace {

// Sign-extends the low 14 bits. Example: 0x3FFF gives -1 and 0x2000 gives -8192.
int signed_14bit(unsigned sample) {
    const int value = static_cast<int>(sample & 0x3FFF);
    return value & 0x2000 ? value - 0x4000 : value;
}

// Example: 0xFFFF reads as -1.
int as_signed_16bit(uint16_t value) { return static_cast<int16_t>(value); }

// Walks the samples of a four-component stream in order, decoding rows as they are needed.
class SampleCursor {
public:
    // Each stream row holds columns * 4 samples, which makes up columns groups of four.
    explicit SampleCursor(LosslessJpegHeader& header)
        : header_(header), width_(header.columns * 4) {}

    // The next four samples (two lumas, then the chroma pair); null when the stream is spent.
    const uint16_t* next(DecodeState& state) {
        // The first call decodes row 0; later calls move on once the current row is used up.
        if (!row_ || position_ == width_) {
            // Asking past the stream's last row is reported as damage.
            if (row_ && jrow_ + 1 >= header_.rows) {
                report_data_error(state);  // the slices ask for more than the stream holds
                return nullptr;
            }
            if (row_ && input_exhausted(state)) return nullptr;
            row_ = decode_lossless_row(state, row_ ? ++jrow_ : jrow_, header_);
            position_ = 0;
            if (!row_) return nullptr;
        }
        const uint16_t* samples = row_ + position_;
        position_ += 4;
        return samples;
    }

private:
    LosslessJpegHeader& header_;
    const int width_;
    const uint16_t* row_ = nullptr;
    int jrow_ = 0, position_ = 0;
};

}  // namespace

// Each group of four samples covers two columns: two lumas, then a Cb and Cr pair stored on the
// even column. Slices are filled column band by column band, all rows each. Odd-column chroma is
// then interpolated, and every pixel is converted to RGB and scaled by the sRAW multipliers.
void small_raw_ycc_load_raw(DecodeState& state) {
    LosslessJpegHeader jh;
    if (!ljpeg_start(state, jh, 0))
        return report_data_error(state);  // an empty picture is no success
    jh.columns /= 2;  // the frame counts sites; a group of four samples covers two
    // The cursor walks groups of four: a row of fewer components holds fewer samples.
    if (jh.components != 4 || jh.columns < 1 || jh.rows < 1) {
        report_data_error(state);
        return;
    }
    read_bits(state, -1);
    // The picture as the buffer holds it: without shrinking the two are the same size.
    const int width = std::min(state.image_width, state.buffer_width);
    const int height = std::min(state.image_height, state.buffer_height);
    const int even_width = width & ~1;
    const int slices = state.slice_widths[0], slice_step = state.slice_widths[1] / 2;
    if (slices && slice_step == 0) {  // every slice empty: nothing could be placed
        report_data_error(state);
        return;
    }
    auto pixel = [&](int row, int col) -> Pixel& {
        return state.image_buffer[static_cast<size_t>(row) * state.buffer_width + col];
    };

    SampleCursor cursor(jh);
    bool spent = false;
    int end = 0;
    // s runs to slices inclusive: the full slices, then a last one that reaches the even width.
    // Example: width 101, 2 slices of step 40 give 0-40, 40-80, then 80-100.
    for (int s = 0; s <= slices && !spent; s++) {
        const int start = end;
        end += slice_step;
        const bool clipped = !slices || end > width - 1;
        if (clipped) end = even_width;
        for (int row = 0; row < height && !spent; row++)
            for (int col = start; col < end; col += 2) {
                const uint16_t* samples = cursor.next(state);
                if (!samples) {
                    spent = true;
                    break;
                }
                // Chroma is kept as signed 14-bit values in 16-bit storage, reread as signed
                // below.
                pixel(row, col)[0] = samples[0];
                if (col + 1 < width) pixel(row, col + 1)[0] = samples[1];
                pixel(row, col)[1] = static_cast<uint16_t>(signed_14bit(samples[2]));
                pixel(row, col)[2] = static_cast<uint16_t>(signed_14bit(samples[3]));
            }
        if (clipped) break;  // the slices reached the right edge: later ones are empty
    }
    if (!spent && end < even_width) report_data_error(state);  // the slices leave columns empty

    // Odd columns take the mean chroma of their neighbours; an even width's last copies.
    for (int row = 0; row < height; row++) {
        // Rounded mean of the signed neighbours. Example: -3 and 4 give (1 + 1) >> 1 = 1.
        for (int col = 1; col < width - 1; col += 2)
            for (int c = 1; c < 3; c++)
                pixel(row, col)[c] =
                    static_cast<uint16_t>((as_signed_16bit(pixel(row, col - 1)[c]) +
                                           as_signed_16bit(pixel(row, col + 1)[c]) + 1) >>
                                          1);
        // With an odd width, the last column is even and keeps its own chroma.
        if (width >= 2 && width % 2 == 0)
            for (int c = 1; c < 3; c++) pixel(row, width - 1)[c] = pixel(row, width - 2)[c];
    }

    for (int row = 0; row < height; row++)
        for (int col = 0; col < width; col++) {
            Pixel& p = pixel(row, col);
            const int64_t y = as_signed_16bit(p[0]), cb = as_signed_16bit(p[1]),
                          cr = as_signed_16bit(p[2]);
            // Example: y 1000, cb 100 and cr 200 give red 1200, green (4096000 - 77800 - 409600)
            // >> 12 = 881, and blue 1100.
            const int64_t rgb[3] = {y + cr, (y * 4096 - cb * 778 - cr * 2048) >> 12, y + cb};
            for (int c = 0; c < 3; c++) {
                // Example: red 1200 with a multiplier of 1024 gives (1200 - 512) * 1024 >> 10 =
                // 688.
                const int64_t v = ((rgb[c] - 512) * state.sraw_multipliers[c]) >> 10;
                p[c] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
            }
        }
    state.white_level = 16383;
}

// Decodes one lossless-JPEG stream per tile, each found through a 32-bit offset table at the
// current position, or one stream for the whole picture. Tiles are placed left to right, then in
// the next band of tile_length rows, and dng_store_pixel consumes samples through the cursor it
// returns.
void dng_tiled_ljpeg_load_raw(DecodeState& state) {
    constexpr uint32_t kUntiled = 2147483647;
    const bool tiled = state.tile_length < kUntiled;
    if (tiled && (state.tile_width == 0 || state.tile_length == 0)) {
        report_data_error(state);
        return;
    }
    const bool second_image = state.raw_image_count == 2 && state.selected_image;
    // The number of samples one pixel takes from the row: the image count for CFA data, otherwise
    // the samples per pixel, at least 1.
    const int step = std::max(
        1, state.cfa_pattern ? static_cast<int>(state.raw_image_count) : state.tiff_samples);
    int64_t row = 0, col = 0;
    while (row < state.raw_height) {
        const int64_t position = tell_input(state);
        if (tiled) {
            const int64_t offset = read_u32(state);
            if (offset >= state.input.size) {  // a tile table pointing past the file
                report_data_error(state);
                return;
            }
            seek_input(state, offset);
        }
        LosslessJpegHeader jh;
        if (!ljpeg_start(state, jh, 0))
            return report_data_error(state);  // an empty picture is no success
        read_bits(state, -1);
        int jwide = jh.columns;
        if (state.cfa_pattern) jwide *= jh.components;
        jwide /= std::max(1u, state.raw_image_count);
        // Every pixel's samples must come from the decoded row.
        const int available = jh.columns * jh.components - (second_image ? 1 : 0);
        // Example: 256 columns of 2 components as CFA with one image and step 1 give 512 pixels,
        // and 512 samples are available.
        jwide = std::min(jwide, std::max(0, available) / step);
        int64_t trow = 0, tcol = 0;
        for (int jrow = 0; jrow < jh.rows; jrow++) {
            const uint16_t* cursor = decode_lossless_row(state, jrow, jh);
            if (!cursor) break;
            for (int j = 0; j < jwide; j++) {
                if (row + trow <= INT32_MAX && col + tcol <= INT32_MAX)
                    cursor = dng_store_pixel(state, static_cast<int>(row + trow),
                                             static_cast<int>(col + tcol), cursor);
                // The tile position wraps at the tile width or the sensor width, whichever comes
                // first.
                if (++tcol >= state.tile_width || tcol >= state.raw_width) {
                    tcol = 0;
                    trow++;
                }
            }
            if (input_exhausted(state) || row + trow >= state.raw_height) break;
        }
        if (!tiled) return;  // one stream holds the whole picture
        // Returns to the offset table, just past the entry that was used.
        seek_input(state, position + 4);
        col += state.tile_width;
        if (col >= state.raw_width) {
            col = 0;
            row += state.tile_length;
        }
    }
}

}  // namespace pelraw
