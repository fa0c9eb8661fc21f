// The camera-rendering fit's cost: a synthetic 12-megapixel decode (16-bit, 4 samples per pixel,
// as demosaicing leaves it) and its 1600-pixel preview, fitted on one thread and on every core,
// beside a plain 3x3 colour conversion of the same decode (the cheapest whole-picture step of a
// decode). Not a test.
//
//   rendering_fit_bench [rounds] [width height]      defaults: 3 rounds, 4256 x 2832
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/base/thread_pool.h"
#include "engine/raw/colour/rendering_fit.h"

namespace {

using Clock = std::chrono::steady_clock;

// Smooth lit fields, hard-edged colour blocks and noise, in balanced camera RGB.
std::vector<uint16_t> make_decode(int width, int height) {
    // Four 16-bit samples per pixel; the fourth is set to a copy of the second at the end of each
    // pixel.
    std::vector<uint16_t> out(static_cast<size_t>(width) * height * 4);
    unsigned seed = 1;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const double u = double(x) / width, v = double(y) / height;
            double c[3] = {0.05 + 0.4 * u * v, 0.08 + 0.3 * v, 0.1 + 0.3 * (1 - u) * v};
            // The picture is cut into a grid of 9 columns by 6 rows, numbered 0 to 53. At the
            // centre of the default size, column 4 and row 3 give block 31. Since 31 % 4 is 3,
            // that block keeps the smooth field; blocks with number % 4 == 1 get flat colours.
            const int block = (x * 9 / width) + 9 * (y * 6 / height);
            if (block % 4 == 1)
                c[0] = 0.1 + 0.05 * (block % 7), c[1] = 0.3, c[2] = 0.05 * (block % 5);
            uint16_t* p = &out[(static_cast<size_t>(y) * width + x) * 4];
            for (int k = 0; k < 3; k++) {
                // A linear congruential step. seed >> 26 leaves 0 to 63, so the noise added to
                // each sample runs from -32 to 31 in 16-bit units.
                seed = seed * 1103515245u + 12345u;
                const double noisy = c[k] * 65535 + static_cast<int>(seed >> 26) - 32;
                p[k] = static_cast<uint16_t>(std::clamp(noisy, 0.0, 65535.0));
            }
            p[3] = p[1];
        }
    return out;
}

// The camera's preview: the decode averaged down, a saturating matrix and an sRGB-like curve.
std::vector<uint8_t> make_preview(const std::vector<uint16_t>& decode, int width, int height,
                                  int pw, int ph) {
    constexpr double kMatrix[3][3] = {{1.5, -0.4, -0.1}, {-0.2, 1.4, -0.2}, {0, -0.6, 1.6}};
    std::vector<uint8_t> out(static_cast<size_t>(pw) * ph * 3);
    for (int py = 0; py < ph; py++)
        for (int px = 0; px < pw; px++) {
            double sum[3] = {};
            // Box bounds come from integer division, so neighbouring boxes meet exactly and cover
            // every decode pixel once. With a width of 4256 and pw of 1600, px 0 covers x 0..1 and
            // px 1 covers x 2..4.
            const int x0 = px * width / pw, x1 = (px + 1) * width / pw;
            const int y0 = py * height / ph, y1 = (py + 1) * height / ph;
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++)
                    for (int k = 0; k < 3; k++)
                        sum[k] += decode[(static_cast<size_t>(y) * width + x) * 4 + k];
            // Dividing by the pixel count times full scale turns the box sums into mean values
            // from 0 to 1.
            const double n = 65535.0 * (x1 - x0) * (y1 - y0);
            for (int r = 0; r < 3; r++) {
                const double lin =
                    (kMatrix[r][0] * sum[0] + kMatrix[r][1] * sum[1] + kMatrix[r][2] * sum[2]) / n;
                // A 1.4 exposure lift, clipped to 0..1, then a 1/2.2 power before scaling to
                // 0..255.
                const double shown = std::pow(std::clamp(1.4 * lin, 0.0, 1.0), 1 / 2.2);
                out[(static_cast<size_t>(py) * pw + px) * 3 + r] =
                    static_cast<uint8_t>(std::lround(shown * 255));
            }
        }
    return out;
}

// The floor of a whole-picture decode step: every pixel through a 3x3 matrix, in place.
double conversion_seconds(std::vector<uint16_t> decode) {
    constexpr float kMatrix[3][3] = {{1.5f, -0.4f, -0.1f}, {-0.2f, 1.4f, -0.2f}, {0, -0.6f, 1.6f}};
    const auto start = Clock::now();
    // The step of 4 walks whole pixels; the fourth sample is never converted.
    for (size_t i = 0; i < decode.size(); i += 4) {
        float out[3];
        for (int r = 0; r < 3; r++)
            out[r] = kMatrix[r][0] * decode[i] + kMatrix[r][1] * decode[i + 1] +
                     kMatrix[r][2] * decode[i + 2];
        for (int r = 0; r < 3; r++)
            decode[i + r] = static_cast<uint16_t>(std::clamp(out[r], 0.0f, 65535.0f));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The result is read through a volatile, so the converted buffer is used and the timed loop is
    // not discarded as dead work.
    volatile uint16_t keep = decode[decode.size() / 2];
    (void)keep;
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    // A round count that is non-numeric or below 1 becomes 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // A size is read only when both width and height are given; a lone width is ignored and the
    // default is used.
    const int width = argc > 3 ? std::atoi(argv[2]) : 4256;
    const int height = argc > 3 ? std::atoi(argv[3]) : 2832;
    if (width < 320 || height < 320) {
        std::fprintf(stderr, "the picture must be at least 320 x 320\n");
        return 2;
    }
    // The preview keeps the decode's aspect ratio. For the default size, 1600 * 2832 / 4256 is
    // about 1064.6, which rounds to 1065.
    const int pw = 1600, ph = static_cast<int>(std::lround(1600.0 * height / width));
    const std::vector<uint16_t> decode = make_decode(width, height);
    const std::vector<uint8_t> preview = make_preview(decode, width, height, pw, ph);
    const pelraw::LinearRgbView camera{decode.data(), width, height, 4, 65535, 1};
    const pelraw::Rgb8View shown{preview.data(), pw, ph};

    std::printf("%d x %d decode (%.1f megapixels), %d x %d preview, best of %d rounds\n\n", width,
                height, width * double(height) / 1e6, pw, ph, rounds);
    double convert = 1e30;
    for (int r = 0; r < rounds; r++) convert = std::min(convert, conversion_seconds(decode));
    std::printf("%-34s %8.3f s\n", "3x3 colour conversion (1 thread)", convert);
    // The core count is read before any change. The loop then runs one thread and then all cores,
    // and the break skips a repeat run when there is only one core.
    const int cores = pelraw::engine_thread_count();
    for (int threads : {1, cores}) {
        pelraw::set_engine_thread_count(threads);
        double best = 1e30;
        pelraw::FitResult result;
        for (int r = 0; r < rounds; r++) {
            const auto start = Clock::now();
            // Only the last round's result is reported; the time shown is the best of all rounds.
            result = pelraw::fit_camera_rendering(camera, shown, false);
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        }
        char label[64];
        std::snprintf(label, sizeof label, "rendering fit (%d thread%s)", threads,
                      threads > 1 ? "s" : "");
        std::printf("%-34s %8.3f s  %.2fx the conversion  (%s, mean CIELab difference %.2f)\n",
                    label, best, best / convert,
                    result.rendering ? "fitted" : result.reason.c_str(),
                    result.rendering ? result.rendering->mean_delta_e : 0.0);
        if (threads == cores) break;
    }
    return 0;
}
