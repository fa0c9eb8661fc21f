// Canon PowerShot 600: 10-bit samples with interlaced rows, a measured black level, a fixed
// per-site gain and a white balance worked out from the picture itself.
#include <algorithm>
#include <cstdlib>

#include "engine/raw/load/early_loaders.h"
#include "engine/raw/io/input.h"
#include "engine/raw/state/mosaic.h"
#include "engine/raw/io/allocate.h"
#include "engine/raw/state/sites.h"

namespace pelraw {

namespace {

// Ten bytes carry eight 10-bit samples (80 bits), so a row of raw_width samples takes raw_width *
// 5 / 4 bytes and splits into whole groups.
constexpr int kGroupBytes = 10, kGroupSamples = 8;
constexpr int kDaylight = 1311;  // the colour temperature the fixed balance starts from

// In 1/512, by (row & 3, col & 1).
constexpr int kGain[4][2] = {{1141, 1145}, {1128, 1109}, {1178, 1149}, {1128, 1109}};

// One calibration point: a colour temperature and four per-colour values whose reciprocals become
// the white-balance multipliers.
struct BalanceRow {
    int temperature;
    int value[4];
};
// Sorted by rising temperature; powershot600_fixed_balance relies on this order when it searches
// for the bracketing rows.
constexpr BalanceRow kBalance[4] = {{667, {358, 397, 565, 452}},
                                    {731, {390, 367, 499, 517}},
                                    {1119, {396, 348, 448, 537}},
                                    {1399, {485, 431, 508, 688}}};

// Camera matrices in 1/1024; the balance picks one.
constexpr int kMatrix[6][3][4] = {
    {{-190, 702, -1878, 2390}, {1861, -1349, 905, -393}, {-432, 944, 2617, -2105}},
    {{-1203, 1715, -1136, 1648}, {1388, -876, 267, 245}, {-1641, 2153, 3921, -3409}},
    {{-615, 1127, -1563, 2075}, {1437, -925, 509, 3}, {-756, 1268, 2519, -2007}},
    {{-190, 702, -1886, 2398}, {2153, -1641, 763, -251}, {-452, 964, 3040, -2528}},
    {{-190, 702, -1878, 2390}, {1861, -1349, 905, -393}, {-432, 944, 2617, -2105}},
    {{-807, 1319, -1785, 2297}, {1388, -876, 769, -257}, {-230, 742, 2067, -1555}},
};

// A nonzero flash value switches three later choices: a margin of 80 in auto balance, a narrower
// clamp in the colour check and matrix 5.
bool flash_used(DecodeState& state) { return state.flash_value != 0; }

// Eight 10-bit samples from ten bytes: high bits in eight bytes, the low pairs in two.
void unpack_group(const uint8_t* b, uint16_t* out) {
    // b[1] holds the low bit pairs of samples 0 to 3, with sample 0 in its top two bits; b[9]
    // holds those of samples 4 to 7 in the opposite order, with sample 4 in its bottom two bits.
    // The largest result is 255 << 2 | 3 = 1023.
    out[0] = static_cast<uint16_t>(b[0] << 2 | b[1] >> 6);
    out[1] = static_cast<uint16_t>(b[2] << 2 | (b[1] >> 4 & 3));
    out[2] = static_cast<uint16_t>(b[3] << 2 | (b[1] >> 2 & 3));
    out[3] = static_cast<uint16_t>(b[4] << 2 | (b[1] & 3));
    out[4] = static_cast<uint16_t>(b[5] << 2 | (b[9] & 3));
    out[5] = static_cast<uint16_t>(b[6] << 2 | (b[9] >> 2 & 3));
    out[6] = static_cast<uint16_t>(b[7] << 2 | (b[9] >> 4 & 3));
    out[7] = static_cast<uint16_t>(b[8] << 2 | b[9] >> 6);
}

// Reads the rows (even rows first, then odd) and returns the sum of the masked columns.
uint64_t read_interlaced_rows(DecodeState& state) {
    const int width = state.image_width, height = state.image_height;
    // For example, raw_width 896 gives 1120 bytes, 112 groups and 896 samples; bytes past the last
    // whole group are read but not unpacked.
    const size_t row_bytes = static_cast<size_t>(state.raw_width) * 5 / 4;
    const size_t groups = row_bytes / kGroupBytes;
    auto bytes = allocate_zeroed<uint8_t>(state, row_bytes, "powershot600_load_raw()");
    auto samples =
        allocate_zeroed<uint16_t>(state, groups * kGroupSamples, "powershot600_load_raw()");
    // The masked-column sum starts from the black level already stored in the state, not from
    // zero.
    uint64_t masked = state.black_level;
    // Mosaic row for the next file row. With height 5 the file rows land on rows 0, 2, 4, 1, 3.
    int destination = 0;
    // Stops early when input runs out, so fewer than height rows may be stored.
    for (int row = 0; row < height && !input_exhausted(state); row++) {
        // A short read is reported but decoding goes on with whatever the buffer holds.
        if (read_input(state, bytes.get(), row_bytes) < row_bytes) report_data_error(state);
        for (size_t g = 0; g < groups; g++)
            unpack_group(&bytes[g * kGroupBytes], &samples[g * kGroupSamples]);
        // Samples past the picture width are masked sites; their total later gives the black
        // level.
        for (size_t col = 0; col < groups * kGroupSamples; col++) {
            if (col < static_cast<size_t>(width))
                store_mosaic_sample(state, destination, static_cast<int>(col), samples[col]);
            else
                masked += samples[col];
        }
        // A row past the picture would be lost: the odd rows start there instead.
        if ((destination += 2) >= height) destination = 1;
    }
    return masked;
}

// Subtracts the black level, clips at zero, then scales by a gain in 1/512 that repeats every four
// rows and two columns. For example, v = 600 and black = 32 at (0, 0) give 568 * 1141 >> 9 = 1265.
void apply_black_and_gain(DecodeState& state) {
    // Clamping to 0xFFFF keeps the cast to int in range and lets the subtraction reach zero for
    // any stored sample.
    const int black = static_cast<int>(std::min<uint32_t>(state.black_level, 0xFFFF));
    for (int row = 0; row < state.image_height; row++)
        for (int col = 0; col < state.image_width; col++) {
            uint16_t& v = mosaic_sample(state, row, col);
            v = static_cast<uint16_t>(std::max(v - black, 0) * kGain[row & 3][col & 1] >> 9);
        }
}

}  // namespace

// Interpolates linearly between the two kBalance rows around the temperature. For 1311, lo = 2
// (1119) and hi = 3 (1399), so frac = 192 / 280, about 0.686, and multiplier 0 is 1 / (0.686 * 485
// + 0.314 * 396), about 1 / 457.
void powershot600_fixed_balance(DecodeState& state, int temperature) {
    int lo = 4, hi = 0;
    // Scans down from row 3 for the last row not above the temperature; when the pre-decrement
    // reaches zero the loop ends with lo = 0, so a temperature below 667 also lands on row 0.
    while (--lo)
        if (kBalance[lo].temperature <= temperature) break;
    // The first row not below the temperature, or row 3 when the temperature is above every row;
    // above 1399 both indexes are 3.
    for (; hi < 3; hi++)
        if (kBalance[hi].temperature >= temperature) break;
    float frac = 0;
    // When both indexes meet (an exact match or a temperature outside the table), frac stays 0 and
    // that row's values are used unchanged.
    if (lo != hi)
        frac = static_cast<float>(temperature - kBalance[lo].temperature) /
               static_cast<float>(kBalance[hi].temperature - kBalance[lo].temperature);
    for (int c = 0; c < 4; c++)
        state.preset_multipliers[c] =
            1 / (frac * kBalance[hi].value[c] + (1 - frac) * kBalance[lo].value[c]);
}

// Edits both ratios in place. It returns 2 to reject a block, 0 when ratio[0] already lies in
// [target - margin, target + 20] and ratio[1] needed no clamping, and 1 after moving ratio[0] into
// that band.
int powershot600_colour_check(DecodeState& state, int ratio[2], int margin) {
    bool clipped = false;
    auto clamp = [&](int low, int high) {
        if (ratio[1] < low) ratio[1] = low, clipped = true;
        if (ratio[1] > high) ratio[1] = high, clipped = true;
    };
    if (!flash_used(state)) {
        // Without flash, a ratio[1] outside [-264, 461] is rejected outright, before any clamping.
        if (ratio[1] < -264 || ratio[1] > 461) return 2;
        clamp(-50, 307);
    } else {
        clamp(-104, 12);
    }
    // Target line for ratio[0] drawn from ratio[1]. Without flash, ratio[1] = 100 gives -38 -
    // (39800 >> 10) = -76, and ratio[1] = 256 gives -123 + (12288 >> 10) = -111.
    const int target = flash_used(state) || ratio[1] < 197 ? -38 - ((398 * ratio[1]) >> 10)
                                                           : -123 + ((48 * ratio[1]) >> 10);
    if (target - margin <= ratio[0] && ratio[0] <= target + 20 && !clipped) return 0;
    int miss = target - ratio[0];
    // A miss of four margins or more rejects the block.
    if (std::abs(miss) >= margin * 4) return 2;
    // Puts ratio[0] on the nearer edge of the band. With target -76 and margin 150: ratio[0] =
    // -300 becomes -226, and ratio[0] = -50 becomes -56. A value already in the band but flagged
    // by clamping is left where it is.
    miss = std::max(miss, -20);
    ratio[0] = target - std::min(margin, miss);
    return 1;
}

void powershot600_auto_balance(DecodeState& state) {
    const int exposure = static_cast<int>(state.exposure_value + 0.5f);
    // The margin narrows with exposure: 150 up to 9, then 80, 60 and 40 for 10 to 12, and 20 above
    // that.
    int margin = exposure <= 9 ? 150 : exposure <= 12 ? 280 - 20 * exposure : 20;
    if (flash_used(state)) margin = 80;
    int64_t total[2][8] = {};
    int count[2] = {};
    const int height = state.image_height, width = state.image_width;
    // Each block is four rows by two columns, taken every fourth row and every second column, with
    // 14 rows skipped at the top and bottom and 10 columns at the left.
    for (int row = 14; row < height - 14; row += 4)
        for (int col = 10; col + 1 < width; col += 2) {
            int test[8] = {};
            for (int i = 0; i < 8; i++) {
                const int r = row + (i >> 1), c = col + (i & 1);
                // The first two rows fill test[0..3] and the next two fill test[4..7], each
                // indexed by the pattern colour of the site.
                test[(i >= 4) * 4 + pattern_colour_at(state, r, c)] = mosaic_sample(state, r, c);
            }
            // A block counts only when every sample lies in [150, 1500] and each colour differs by
            // at most 50 between its two halves.
            bool usable = std::all_of(test, test + 8, [](int v) { return v >= 150 && v <= 1500; });
            for (int i = 0; i < 4 && usable; i++)
                if (std::abs(test[i] - test[i + 4]) > 50) usable = false;
            if (!usable) continue;
            int ratio[2][2], stat[2];
            for (int h = 0; h < 2; h++) {
                for (int k = 0; k < 2; k++)
                    ratio[h][k] = (test[4 * h + 2 * k + 1] - test[4 * h + 2 * k]) * 1024 /
                                  test[4 * h + 2 * k];
                stat[h] = powershot600_colour_check(state, ratio[h], margin);
            }
            // The OR yields 0 only when both halves passed unchanged and 1 when either half was
            // adjusted; blocks that either half rejected are dropped.
            const int st = stat[0] | stat[1];
            if (st > 1) continue;
            // In an adjusted half, colours 1 and 3 are rebuilt from the corrected ratios so that
            // the totals reflect the correction.
            for (int h = 0; h < 2; h++)
                if (stat[h] == 1)
                    for (int k = 0; k < 2; k++)
                        test[4 * h + 2 * k + 1] = test[4 * h + 2 * k] * (1024 + ratio[h][k]) >> 10;
            for (int i = 0; i < 8; i++) total[st][i] += test[i];
            count[st]++;
        }
    if (!count[0] && !count[1]) return;
    // Adjusted blocks are used only when they outnumber clean ones more than 200 to 1. For
    // example, 2 clean and 500 adjusted gives 400 < 500, so set 1.
    const int st = count[0] * 200 < count[1];
    for (int c = 0; c < 4; c++)
        // A colour the pattern never shows keeps its fixed balance.
        if (int64_t sum = total[st][c] + total[st][c + 4])
            state.preset_multipliers[c] = 1.0f / static_cast<float>(sum);
}

void powershot600_colour_matrix(DecodeState& state) {
    // The multipliers are reciprocals of colour sums, so yc and oc compare the colour-2 total with
    // the colour-1 and colour-3 totals.
    const float yc = state.preset_multipliers[1] / state.preset_multipliers[2];
    const float oc = state.preset_multipliers[3] / state.preset_multipliers[2];
    int t = 0;
    // Default matrix 0; ranges of yc and oc pick 1, 3 or 4, and any flash overrides them with 5.
    if (yc > 1 && yc <= 1.28f && oc < 0.8789f) t = 1;
    if (yc > 1.28f && yc <= 2) {
        if (oc < 0.8789f)
            t = 3;
        else if (oc <= 2)
            t = 4;
    }
    if (flash_used(state)) t = 5;
    state.keep_camera_colours = 0;
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < state.color_count && c < 4; c++)
            state.camera_to_rgb[i][c] = kMatrix[t][i][c] / 1024.0f;
}

// The order matters: the black level comes from the masked columns before gain is applied, the
// fixed balance gives each colour a fallback that auto balance may replace, and the matrix choice
// reads the final multipliers.
void powershot600_load_raw(DecodeState& state) {
    const uint64_t masked = read_interlaced_rows(state);
    if (state.raw_width > state.image_width && state.image_height) {
        // The mean of the masked sites, less 4. For example, a sum of 768000 over 40 columns by
        // 480 rows gives 40 - 4 = 36.
        const uint64_t sites =
            static_cast<uint64_t>(state.raw_width - state.image_width) * state.image_height;
        // Masked sites darker than the offset leave no black to take away.
        state.black_level =
            static_cast<uint32_t>(std::max<int64_t>(static_cast<int64_t>(masked / sites) - 4, 0));
    }
    apply_black_and_gain(state);
    powershot600_fixed_balance(state, kDaylight);
    powershot600_auto_balance(state);
    powershot600_colour_matrix(state);
    // The clip point after black subtraction, scaled by 1109 (the smallest entry of kGain). With
    // black 36, 987 * 1109 >> 9 = 2137.
    state.white_level =
        static_cast<uint32_t>(std::max(1023 - static_cast<int>(state.black_level), 0) * 1109 >> 9);
    // Black was already subtracted from every sample, so none is left for later stages.
    state.black_level = 0;
}

}  // namespace pelraw
