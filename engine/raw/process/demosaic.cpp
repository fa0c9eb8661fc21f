/*
 * Holds the demosaicing dispatcher, the frame filler that every method calls, and the Bayer-layout
 * test the threaded methods use to decide whether to split work. interpolate_colours picks
 * bilinear, VNG, PPG or AHD from the quality and the colour count. fill_border averages each
 * missing colour from the 3 x 3 neighbourhood for the edge sites an interior method does not
 * reach.
 */
#include "engine/raw/process/demosaic.h"

#include <algorithm>

#include "engine/raw/state/mosaic.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace demosaic_detail {

// Rows 0..7 and columns 0..1 cover the whole pattern word, because pattern_colour wraps rows at 8
// and columns at 2. Row 7's "below" reads row 0. Example: a row of R G needs G below the R and B
// diagonal to it.
bool bayer_layout(uint32_t pattern) {
    for (int row = 0; row < 8; row++)
        for (int col = 0; col < 2; col++) {
            int here = pattern_colour(pattern, row, col);
            int beside = pattern_colour(pattern, row, col + 1);
            int below = pattern_colour(pattern, row + 1, col);
            int diagonal = pattern_colour(pattern, row + 1, col + 1);
            if ((here == 1) == (beside == 1) || (here == 1) == (below == 1)) return false;
            if (here != 1 && here != 0 && here != 2) return false;
            if (here != 1 && diagonal != 2 - here) return false;
        }
    return true;
}

}  // namespace demosaic_detail

void interpolate_colours(DecodeState& state) {
    if (!state.cfa_pattern || state.raw_document_mode || !state.image_buffer || state.shrink)
        return;
    int quality = state.interpolation_quality;
    // A negative quality picks PPG (2) when rotated_sensor_width is set, otherwise AHD (3).
    if (quality < 0) quality = state.rotated_sensor_width ? 2 : 3;
    if (quality == 0)
        bilinear_demosaic(state);
    else if (quality == 1 || state.color_count > 3)
        vng_interpolate(state);
    else if (quality == 2)
        ppg_demosaic(state);
    else
        ahd_interpolate(state);
}

// Only frame sites are written. Each missing colour is the mean of that colour's own-colour values
// in the window, the centre included, while the site's own colour is kept. A colour with no sample
// in the window stays unchanged.
void fill_border(DecodeState& state, int border) {
    const int height = state.image_height, width = state.image_width;
    Pixel* image = state.image_buffer.get();
    for (int row = 0; row < height; row++)
        for (int col = 0; col < width; col++) {
            // Skip the inside; never jump backwards on a picture narrower than the frame.
            if (col == border && row >= border && row < height - border)
                col = std::max(border, width - border);
            if (col >= width) break;
            unsigned sum[4] = {}, count[4] = {};
            // The unsigned casts reject row or column -1 as well as values past the far edge.
            for (int y = row - 1; y != row + 2; y++)
                for (int x = col - 1; x != col + 2; x++)
                    if (static_cast<unsigned>(y) < static_cast<unsigned>(height) &&
                        static_cast<unsigned>(x) < static_cast<unsigned>(width)) {
                        int f = sensor_colour(state, y, x);
                        sum[f] += image[static_cast<size_t>(y) * width + x][f];
                        count[f]++;
                    }
            int own = sensor_colour(state, row, col);
            uint16_t* pixel = image[static_cast<size_t>(row) * width + col];
            for (int c = 0; c < state.color_count; c++)
                if (c != own && count[c]) pixel[c] = static_cast<uint16_t>(sum[c] / count[c]);
        }
}

}  // namespace pelraw
