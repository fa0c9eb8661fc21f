// Full-colour test pictures, sampled to a mosaic in the engine state as a loader would leave
// them, and the measures the demosaicing tests compare with.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/raw/state/mosaic.h"
#include "engine/raw/process/demosaic.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/test_state.h"

namespace pelmora_test {

constexpr uint32_t kRggb = 0x94949494;      // R G / G B
constexpr uint32_t kRggbFour = 0xB4B4B4B4;  // R G / G' B, the second green as colour 3
constexpr uint32_t kGbrg = 0x49494949;      // G B / R G

struct Scene {
    int height, width;
    std::vector<std::array<uint16_t, 3>> rgb;
    const std::array<uint16_t, 3>& at(int row, int col) const {
        return rgb[static_cast<size_t>(row) * width + col];
    }
};

inline uint16_t level(double v) {
    return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * 60000));
}

// Smooth colour gradients crossed by sharp-edged shapes: a saturated disc, a dark box and a
// thin bright bar.
inline Scene photo_scene(int height, int width) {
    Scene s{height, width, {}};
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            double R = 0.45 + 0.25 * std::sin(c / 23.0) * std::cos(r / 31.0);
            double G = 0.5 + 0.2 * std::sin((r + c) / 41.0);
            double B = 0.4 + 0.25 * std::cos(r / 19.0 - c / 47.0);
            double dy = r - height / 3.0, dx = c - width / 3.0;
            if (dy * dy + dx * dx < height * height / 25.0) R = 0.9, G = 0.55, B = 0.15;
            if (r > height * 0.6 && r < height * 0.8 && c > width * 0.5 && c < width * 0.9)
                R = G = B = 0.08;
            if (c > width * 0.75 && c < width * 0.75 + 4) R = G = B = 0.95;
            s.rgb.push_back({level(R), level(G), level(B)});
        }
    return s;
}

// A neutral bright disc on a dark ground: edges in every direction and no colour at all.
inline Scene grey_disc_scene(int height, int width) {
    Scene s{height, width, {}};
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            double dy = r - height / 2.0, dx = c - width / 2.0;
            uint16_t v = dy * dy + dx * dx < height * height / 9.0 ? 50000 : 6000;
            s.rgb.push_back({v, v, v});
        }
    return s;
}

// Engine state of a full-size mosaic of the given size, all samples zero.
inline void prepare_mosaic(int height, int width, uint32_t pattern, int colours = 3) {
    reset_engine();
    auto& st = state;
    st.image_height = st.buffer_height = static_cast<uint16_t>(height);
    st.image_width = st.buffer_width = static_cast<uint16_t>(width);
    st.shrink = 0;
    st.cfa_pattern = pattern;
    st.color_count = colours;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++) st.camera_to_rgb[i][j] = i == j ? 1.0f : 0.0f;
    st.image_buffer.reset(new pelraw::Pixel[static_cast<size_t>(height) * width]());
}

// Keeps each site's own colour of the scene (colour 3 is the second green).
inline void sample_mosaic(const Scene& s) {
    for (int r = 0; r < s.height; r++)
        for (int c = 0; c < s.width; c++) {
            int colour = pelraw::sensor_colour(state, r, c);
            state.image_buffer[static_cast<size_t>(r) * s.width + c][colour] =
                s.at(r, c)[colour == 3 ? 1 : colour];
        }
}

inline const uint16_t* pixel(int row, int col) {
    return state.image_buffer[static_cast<size_t>(row) * state.image_width + col];
}

inline std::vector<uint16_t> buffer_copy() {
    const auto& st = state;
    size_t values = static_cast<size_t>(st.image_height) * st.image_width * 4;
    std::vector<uint16_t> copy(values);
    std::memcpy(copy.data(), st.image_buffer.get(), values * 2);
    return copy;
}

// PSNR in dB of channels 0..2 against the scene, away from a margin of `inset` sites.
inline double psnr(const Scene& s, int inset) {
    double squares = 0;
    long count = 0;
    for (int r = inset; r < s.height - inset; r++)
        for (int c = inset; c < s.width - inset; c++)
            for (int ch = 0; ch < 3; ch++) {
                double d = double(pixel(r, c)[ch]) - s.at(r, c)[ch];
                squares += d * d;
                count++;
            }
    return 10 * std::log10(65535.0 * 65535.0 / (squares / count));
}

// Largest |red - green| or |blue - green| away from the margin: colour where there is none.
inline int worst_fringe(const Scene& s, int inset) {
    int worst = 0;
    for (int r = inset; r < s.height - inset; r++)
        for (int c = inset; c < s.width - inset; c++) {
            const uint16_t* p = pixel(r, c);
            worst = std::max({worst, std::abs(p[0] - p[1]), std::abs(p[2] - p[1])});
        }
    return worst;
}

struct Method {
    const char* name;
    void (*run)(pelraw::DecodeState&);
};

constexpr Method kMethods[] = {{"bilinear", pelraw::bilinear_demosaic},
                               {"vng", pelraw::vng_interpolate},
                               {"ppg", pelraw::ppg_demosaic},
                               {"ahd", pelraw::ahd_interpolate}};

}  // namespace pelmora_test
