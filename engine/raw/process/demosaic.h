// Demosaicing: fills the missing colours of every pixel of a full-size mosaic picture,
// and the chroma median filter that runs after it. All work in place on the image buffer
// of the engine state (image_height x image_width pixels, shrink 0).
#pragma once

#include <cstdint>

namespace pelraw {

struct DecodeState;

// The demosaicing step of a decode: picks the method from the interpolation quality and
// the colour count. Does nothing for data without a mosaic pattern or in document mode.
void interpolate_colours(DecodeState& state);

// Fills the missing colours of a frame `border` sites wide from the 3 x 3 neighbourhood.
void fill_border(DecodeState& state, int border);

void bilinear_demosaic(DecodeState& state);
void vng_interpolate(DecodeState& state);
void ppg_demosaic(DecodeState& state);
void ahd_interpolate(DecodeState& state);

// median_passes passes of a 3 x 3 median over red - green and blue - green.
void median_chroma_filter(DecodeState& state);

namespace demosaic_detail {

// Pattern colour taken straight from the pattern word (no 16 x 16 table).
inline int pattern_colour(uint32_t pattern, int row, int col) {
    return pattern >> ((((row << 1) & 14) | (col & 1)) << 1) & 3;
}

// True for a 2 x 2 Bayer layout (greens on a checkerboard, red and blue diagonal to each
// other) over all eight pattern rows. Only such a layout lets the gradient methods read
// nothing that another band or tile writes, so only it is split across threads.
bool bayer_layout(uint32_t pattern);

inline int clip16(int value) { return value < 0 ? 0 : value > 65535 ? 65535 : value; }

// Clamps x into the range spanned by y and z.
inline int ulim(int x, int y, int z) {
    int low = y < z ? y : z, high = y < z ? z : y;
    return x < low ? low : x > high ? high : x;
}

}  // namespace demosaic_detail

}  // namespace pelraw
