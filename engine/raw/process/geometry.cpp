// Geometry: upright images from 45-degree sensor layouts, square pixels from non-square
// ones, and the output orientation's mapping into the buffer.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/raw/process/steps.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

// Pixels as a whole, read (non-square) or made square.
bool resampled_aspect(double ratio) { return ratio != 1 && ratio > 0 && std::isfinite(ratio); }

}  // namespace

// Gives the sides of the upright picture from a 45-degree layout by dividing by sqrt(0.5), about
// 1.414, along both axes. A layout width of 1000 with a height of 3000 gives a width of 1414 and a
// height of (3000 - 1000) * 1.414, truncated to 2828.
PictureSides upright_layout_sides(unsigned layout_width, unsigned height) {
    const double step = std::sqrt(0.5);
    PictureSides sides;
    sides.width = static_cast<uint16_t>(static_cast<int>(layout_width / step));
    // A layout wider than the picture (a crafted file) leaves nothing to rotate.
    sides.height = height > layout_width
                       ? static_cast<uint16_t>(static_cast<int>((height - layout_width) / step))
                       : 0;
    return sides;
}

// Only one side changes. A ratio under 1 divides the height by it, and any other ratio multiplies
// the width, rounding to nearest and capping at 65535. Ratio 0.5 turns a height of 1000 into 2000,
// and ratio 2 turns a width of 1500 into 3000.
PictureSides stretched_sides(double pixel_aspect_ratio, PictureSides sides) {
    // NaN, infinity or a ratio of 0 or below (a crafted one) cannot be resampled.
    if (!resampled_aspect(pixel_aspect_ratio)) return sides;
    // The ratio is held to [kMinPixelAspect, kMaxPixelAspect] before either side is scaled, so an
    // extreme ratio cannot make a side overflow the cap by more than the clamp allows.
    const double ratio = std::clamp(pixel_aspect_ratio, kMinPixelAspect, kMaxPixelAspect);
    if (ratio < 1)
        sides.height = static_cast<uint16_t>(std::min(sides.height / ratio + 0.5, 65535.0));
    else
        sides.width = static_cast<uint16_t>(std::min(sides.width * ratio + 0.5, 65535.0));
    return sides;
}

// Returns at once unless a rotated layout width is set. Otherwise it resamples the buffer into a
// new upright buffer and then zeroes that width, so a second call does nothing.
void fuji_rotate(DecodeState& state) {
    if (!state.rotated_sensor_width) return;
    if (state.report_progress) err_printf("Rotating image 45 degrees...\n");
    // Brings the layout width to the scale of the shrunk buffer. With shrink 0 this is the width
    // minus 1, and with shrink 1 it is width >> 1, so 1001 becomes 500.
    state.rotated_sensor_width =
        static_cast<uint16_t>((state.rotated_sensor_width - 1 + state.shrink) >> state.shrink);
    const double step = std::sqrt(0.5);
    const PictureSides sides = upright_layout_sides(state.rotated_sensor_width, state.image_height);
    const uint16_t wide = static_cast<uint16_t>(sides.width);
    const uint16_t high = static_cast<uint16_t>(sides.height);
    const unsigned height = state.image_height, width = state.image_width;
    auto rotated = allocate_zeroed<Pixel>(state, static_cast<size_t>(high) * wide, "fuji_rotate()");
    const int n = std::min(state.color_count, 4);
    for (unsigned row = 0; row < high; row++) {
        for (unsigned col = 0; col < wide; col++) {
            // Each output site maps back along the two diagonals: one column to the right moves
            // sqrt(0.5) up and sqrt(0.5) right in the source. Output (0, 0) lands at the source
            // row equal to the layout width, column 0.
            double r = state.rotated_sensor_width + (static_cast<double>(row) - col) * step;
            double c = (static_cast<double>(row) + col) * step;
            // Negative positions wrap to large unsigned values and are skipped with the rest.
            unsigned ur = r < 0 ? ~0u : static_cast<unsigned>(r), uc = static_cast<unsigned>(c);
            // A site is read only when its whole 2x2 source neighbourhood lies inside the buffer;
            // every other site keeps the zero it got from allocate_zeroed.
            if (ur > height - 2 || uc > width - 2 || height < 2 || width < 2) continue;
            // The fractional parts are the bilinear weights. A position of (10.25, 4.5) mixes rows
            // 10 and 11 at 3:1 and columns 4 and 5 equally.
            double fr = r - ur, fc = c - uc;
            const Pixel* p = &state.image_buffer[ur * width + uc];
            for (int i = 0; i < n; i++)
                rotated[static_cast<size_t>(row) * wide + col][i] =
                    static_cast<uint16_t>((p[0][i] * (1 - fc) + p[1][i] * fc) * (1 - fr) +
                                          (p[width][i] * (1 - fc) + p[width + 1][i] * fc) * fr);
        }
    }
    // The old buffer is dropped, and the image and buffer sizes both switch to the upright sides,
    // which every later step indexes by.
    state.image_buffer = std::move(rotated);
    state.image_width = state.buffer_width = wide;
    state.image_height = state.buffer_height = high;
    state.rotated_sensor_width = 0;
}

// Resamples one axis with linear interpolation so pixels come out square. The height grows when
// the ratio is below 1 and the width grows otherwise; the other axis is copied as it is, and
// adding 0.5 rounds each value.
void stretch(DecodeState& state) {
    if (!resampled_aspect(state.pixel_aspect_ratio)) return;
    const double ratio = std::clamp(state.pixel_aspect_ratio, kMinPixelAspect, kMaxPixelAspect);
    if (state.report_progress) err_printf("Stretching the image...\n");
    const int n = std::min(state.color_count, 4);
    const size_t width = state.image_width, height = state.image_height;
    const PictureSides stretched =
        stretched_sides(ratio, {static_cast<int>(width), static_cast<int>(height)});
    if (ratio < 1) {
        const uint16_t new_height = static_cast<uint16_t>(stretched.height);
        auto out = allocate_zeroed<Pixel>(state, new_height * width, "stretch()");
        double position = 0;
        // The source row advances by ratio for each output row. With ratio 0.5, output rows 0, 1
        // and 2 read positions 0, 0.5 and 1, and the middle one averages source rows 0 and 1.
        for (size_t row = 0; row < new_height; row++, position += ratio) {
            size_t c = static_cast<size_t>(position);
            if (c >= height) break;
            double frac = position - c;
            // The last source row pairs with itself, so interpolation never reads below the
            // buffer.
            size_t second = c + 1 < height ? c + 1 : c;
            for (size_t col = 0; col < width; col++)
                for (int i = 0; i < n; i++)
                    out[row * width + col][i] = static_cast<uint16_t>(
                        state.image_buffer[c * width + col][i] * (1 - frac) +
                        state.image_buffer[second * width + col][i] * frac + 0.5);
        }
        state.image_buffer = std::move(out);
        state.image_height = state.buffer_height = new_height;
    } else {
        const uint16_t new_width = static_cast<uint16_t>(stretched.width);
        auto out = allocate_zeroed<Pixel>(state, height * new_width, "stretch()");
        for (size_t row = 0; row < height; row++) {
            double position = 0;
            // Here the source column advances by 1 / ratio. With ratio 2, positions run 0, 0.5, 1
            // and so on, so each source column feeds two output columns.
            for (size_t col = 0; col < new_width; col++, position += 1 / ratio) {
                size_t c = static_cast<size_t>(position);
                if (c >= width) break;
                double frac = position - c;
                size_t second = c + 1 < width ? c + 1 : c;
                for (int i = 0; i < n; i++)
                    out[row * new_width + col][i] = static_cast<uint16_t>(
                        state.image_buffer[row * width + c][i] * (1 - frac) +
                        state.image_buffer[row * width + second][i] * frac + 0.5);
            }
        }
        state.image_buffer = std::move(out);
        state.image_width = state.buffer_width = new_width;
    }
}

}  // namespace pelraw
