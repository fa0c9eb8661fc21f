// Demosaicing benchmark: a synthetic 24-megapixel 12-bit mosaic (scaled to 16 bits, as the
// pipeline hands it over) through each method with one thread and with all cores, beside
// the floor any demosaic pays: the simplest bilinear loop. Not a test.
//
//   demosaic_bench [rounds] [width height]      defaults: 2 rounds, 6000 x 4000
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/raw/process/demosaic.h"
#include "engine/raw/state/state.h"
#include "engine/base/thread_pool.h"

namespace {

// This program's own decode.
pelraw::DecodeState& state = *new pelraw::DecodeState;

constexpr uint32_t kRggb = 0x94949494;

// The pattern holds 2 bits for each of 16 positions: the index is twice the row's low three bits
// plus the column's parity, so row 3, column 5 gives (6 & 14) | 1 = 7 and a shift of 14 bits.
int site_colour(int row, int col) { return kRggb >> ((((row << 1) & 14) | (col & 1)) << 1) & 3; }

// Photo-like 12-bit content: smooth colour fields, hard-edged shapes and sensor noise.
std::vector<uint16_t> make_mosaic(int height, int width) {
    std::vector<uint16_t> plane(static_cast<size_t>(height) * width);
    std::vector<double> row_wave(height), col_wave(width);
    for (int r = 0; r < height; r++) row_wave[r] = std::sin(r / 97.0);
    for (int c = 0; c < width; c++) col_wave[c] = std::cos(c / 143.0);
    unsigned seed = 1;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            int colour = site_colour(r, c);
            double base[3] = {0.45 + 0.3 * row_wave[r] * col_wave[c], 0.5 + 0.25 * col_wave[c],
                              0.4 + 0.3 * row_wave[r]};
            double v = base[colour];
            // Blocks of 250 x 250 sites whose block row plus block column is a multiple of 7 get
            // one flat value per colour, giving hard edges.
            if ((r / 250 + c / 250) % 7 == 0) v = colour == 0 ? 0.9 : colour == 1 ? 0.5 : 0.1;
            // Thin diagonal stripes: the sites where r + 2c falls in the first 12 of every 1500
            // are set near full scale.
            if ((r + 2 * c) % 1500 < 12) v = 0.95;
            seed = seed * 1103515245u + 12345u;
            // seed >> 28 is 0..15, so the noise is -8..7; v = 0.5 gives about 2000, which is
            // clamped to 12 bits and then shifted left 4 to 32000.
            int noisy = static_cast<int>(v * 4000) + static_cast<int>(seed >> 28) - 8;
            plane[static_cast<size_t>(r) * width + c] =
                static_cast<uint16_t>(std::clamp(noisy, 0, 4095) << 4);
        }
    return plane;
}

void restore_mosaic(const std::vector<uint16_t>& plane) {
    const int height = state.image_height, width = state.image_width;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            size_t i = static_cast<size_t>(r) * width + c;
            // Every round starts from the same mosaic because the steps write into image_buffer in
            // place: all channels are cleared, then only the site's own colour gets its sample.
            std::memset(state.image_buffer[i], 0, sizeof(pelraw::Pixel));
            state.image_buffer[i][site_colour(r, c)] = plane[i];
        }
}

// The floor: the plainest RGGB bilinear loop, one thread, no tables.
void floor_bilinear(pelraw::DecodeState&) {
    const int height = state.image_height, width = state.image_width;
    pelraw::Pixel* img = state.image_buffer.get();
    // The outer ring of sites keeps its mosaic values, because each site here reads all eight of
    // its neighbours.
    for (int r = 1; r < height - 1; r++)
        for (int c = 1; c < width - 1; c++) {
            pelraw::Pixel& p = img[static_cast<size_t>(r) * width + c];
            auto at = [&](int dr, int dc, int ch) {
                return img[static_cast<size_t>(r + dr) * width + c + dc][ch];
            };
            int colour = site_colour(r, c);
            if (colour == 1) {
                // On a colour-1 site the left and right neighbours carry one of colours 0 and 2
                // and the upper and lower neighbours the other, hence 2 - horizontal.
                int horizontal = site_colour(r, c + 1), vertical = 2 - horizontal;
                p[horizontal] =
                    static_cast<uint16_t>((at(0, -1, horizontal) + at(0, 1, horizontal)) >> 1);
                p[vertical] =
                    static_cast<uint16_t>((at(-1, 0, vertical) + at(1, 0, vertical)) >> 1);
            } else {
                // On the other sites, colour 1 is averaged from the four edge neighbours and the
                // remaining colour from the four diagonal ones.
                int other = 2 - colour;
                p[1] = static_cast<uint16_t>(
                    (at(-1, 0, 1) + at(1, 0, 1) + at(0, -1, 1) + at(0, 1, 1)) >> 2);
                p[other] = static_cast<uint16_t>(
                    (at(-1, -1, other) + at(-1, 1, other) + at(1, -1, other) + at(1, 1, other)) >>
                    2);
            }
        }
}

long status_kb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

// On Linux, writing 5 to clear_refs resets the peak resident size, so VmHWM read afterwards covers
// only this round's step.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

double cpu_seconds() {
    timespec t{};
    // Process CPU time adds up every thread, so a step running on all cores can show more CPU
    // seconds than wall seconds.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

struct Measure {
    double seconds;
    double cpu;       // processor seconds of all threads in the best round
    double extra_mb;  // peak resident memory above what was resident before the step
};

Measure measure(const std::vector<uint16_t>& plane, void (*step)(pelraw::DecodeState&),
                int rounds) {
    Measure best{1e30, 0, 0};
    for (int i = 0; i < rounds; i++) {
        restore_mosaic(plane);
        long before = status_kb("VmRSS:");
        reset_peak_memory();
        double cpu = cpu_seconds();
        auto start = std::chrono::steady_clock::now();
        step(state);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // CPU time is kept only for the fastest round, so this test must come before best.seconds
        // is lowered; the first round always passes against 1e30.
        if (seconds < best.seconds) best.cpu = cpu_seconds() - cpu;
        best.seconds = std::min(best.seconds, seconds);
        best.extra_mb = std::max(best.extra_mb, (status_kb("VmHWM:") - before) / 1000.0);
    }
    return best;
}

void median_once(pelraw::DecodeState& decode) {
    decode.median_passes = 1;
    pelraw::median_chroma_filter(decode);
}

}  // namespace

int main(int argc, char** argv) {
    // Rounds below 1 become 1, and the width and height are read only when both are given.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    int width = argc > 3 ? std::atoi(argv[2]) : 6000, height = argc > 3 ? std::atoi(argv[3]) : 4000;
    // The size is stored in 16-bit fields below, hence the upper bound.
    if (width < 16 || height < 16 || width > 65535 || height > 65535) {
        std::fprintf(stderr, "usage: demosaic_bench [rounds] [width height]\n");
        return 1;
    }
    state.image_height = state.buffer_height = static_cast<uint16_t>(height);
    state.image_width = state.buffer_width = static_cast<uint16_t>(width);
    state.cfa_pattern = kRggb;
    state.color_count = 3;
    for (int i = 0; i < 3; i++) state.camera_to_rgb[i][i] = 1;
    const size_t pixels = static_cast<size_t>(width) * height;
    state.image_buffer.reset(new pelraw::Pixel[pixels]());
    const std::vector<uint16_t> plane = make_mosaic(height, width);
    const double buffer_mb = pixels * sizeof(pelraw::Pixel) / 1e6;

    // The count reported after setting 0 is printed as the cores, and 0 is the setting the
    // all-cores runs use below.
    pelraw::set_engine_thread_count(0);
    const int cores = pelraw::engine_thread_count();
    std::printf("%d x %d mosaic, picture buffer %.0f MB, %d cores, best of %d rounds\n\n", width,
                height, buffer_mb, cores, rounds);
    pelraw::set_engine_thread_count(1);
    // The floor is timed once, on one thread, and every ratio column below divides by it.
    const Measure floor = measure(plane, floor_bilinear, rounds);
    std::printf("%-22s %8s %8s %8s %8s %8s %8s %8s %8s\n", "step", "1 thr s", "1 cpu s", "all s",
                "all cpu", "speedup", "1 thr/fl", "all/fl", "extra MB");
    std::printf("%-22s %8.3f %8.3f %8s %8s %8s %8s %8s %8.1f\n", "floor (plain bilinear)",
                floor.seconds, floor.cpu, "-", "-", "-", "1.00", "-", floor.extra_mb);
    const struct {
        const char* name;
        void (*step)(pelraw::DecodeState&);
    } steps[] = {{"bilinear (-q 0)", pelraw::bilinear_demosaic},
                 {"vng (-q 1)", pelraw::vng_interpolate},
                 {"ppg (-q 2)", pelraw::ppg_demosaic},
                 {"ahd (-q 3)", pelraw::ahd_interpolate},
                 {"median filter, 1 pass", median_once}};
    // Each step runs with one thread and then with setting 0, each the best of the rounds; the
    // extra MB printed is the larger of the two peaks.
    for (const auto& s : steps) {
        pelraw::set_engine_thread_count(1);
        const Measure one = measure(plane, s.step, rounds);
        pelraw::set_engine_thread_count(0);
        const Measure all = measure(plane, s.step, rounds);
        std::printf("%-22s %8.3f %8.3f %8.3f %8.3f %7.2fx %8.2f %8.2f %8.1f\n", s.name, one.seconds,
                    one.cpu, all.seconds, all.cpu, one.seconds / all.seconds,
                    one.seconds / floor.seconds, all.seconds / floor.seconds,
                    std::max(one.extra_mb, all.extra_mb));
    }
    std::printf(
        "\ncpu s: processor seconds of every thread of the best round; on a loaded machine\n"
        "wall / cpu shows the share of a core the bench got\n");
    std::printf(
        "extra MB: peak resident memory above the picture buffer and the bench's source plane\n");
    return 0;
}
