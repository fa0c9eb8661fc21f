/*
 * Checks that each demosaicing routine gives the same buffer, byte for byte, whatever the engine
 * thread count. Each case gives a CFA pattern, a colour count and a routine. result_with sets the
 * thread count, rebuilds the mosaic from the scene with a hashed texture added, runs the routine
 * and copies the buffer. The test first makes sure the one-thread result differs from the mosaic,
 * then compares runs on 2, 3 and 8 threads against it. All runs share the global `state`, and the
 * test ends by releasing the buffer and setting the thread count back to 0.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/raw/process/demosaic.h"
#include "engine/base/thread_pool.h"
#include "tests/engine/raw/process/mosaic_scene.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

// Large enough for 2 x 2 AHD tiles and several row bands per thread.
constexpr int kHeight = 300, kWidth = 310;

// pattern and colours go straight to prepare_mosaic; run gets the shared engine state and works on
// it in place.
struct ThreadCase {
    const char* name;
    uint32_t pattern;
    int colours;
    void (*run)(pelraw::DecodeState&);
};

// median_chroma_filter reads its pass count from the state, so median_passes has to be set after
// AHD and before the filter runs.
void ahd_then_median(pelraw::DecodeState& state) {
    pelraw::ahd_interpolate(state);
    state.median_passes = 2;
    pelraw::median_chroma_filter(state);
}

// Some names repeat with different patterns; the SCOPED_TRACE prints the pattern in hex, so a
// failure still shows which case it was.
const ThreadCase kCases[] = {
    {"bilinear", kRggb, 3, pelraw::bilinear_demosaic},
    {"vng", kRggb, 3, pelraw::vng_interpolate},
    {"vng four colours", kRggbFour, 4, pelraw::vng_interpolate},
    {"vng 16x16 layout", 1, 4, pelraw::vng_interpolate},
    {"ppg", kRggb, 3, pelraw::ppg_demosaic},
    {"ppg", kGbrg, 3, pelraw::ppg_demosaic},
    {"ahd", kRggb, 3, pelraw::ahd_interpolate},
    {"ahd", kGbrg, 3, pelraw::ahd_interpolate},
    // Not a Bayer layout: greens meet at rows 5 and 6, so the passes keep one scan order.
    {"ppg uneven layout", 0x49949494, 3, pelraw::ppg_demosaic},
    {"ahd uneven layout", 0x49949494, 3, pelraw::ahd_interpolate},
    {"ahd and median", kRggb, 3, ahd_then_median},
};

// The photo scene with a fine hashed texture, so every direction test sees varied data.
void sample_textured_scene(const Scene& scene) {
    // sample_mosaic writes only each site's own colour, and prepare_mosaic zeroed the rest, so the
    // `if` adds texture to the sampled channel alone.
    sample_mosaic(scene);
    for (int i = 0; i < kHeight * kWidth; i++) {
        // A multiplicative hash of the index, whose top byte (0 to 255) is added. Scene levels
        // reach at most 60000, so the sum stays below 65535 and the cast never wraps.
        unsigned h = static_cast<unsigned>(i) * 2654435761u;
        for (int c = 0; c < 4; c++)
            if (state.image_buffer[i][c])
                state.image_buffer[i][c] =
                    static_cast<uint16_t>(state.image_buffer[i][c] + (h >> 24));
    }
}

std::vector<uint16_t> result_with(const ThreadCase& c, const Scene& scene, int threads) {
    // The mosaic is rebuilt from scratch after the thread count changes, so every run starts from
    // identical input and only the thread count differs.
    pelraw::set_engine_thread_count(threads);
    prepare_mosaic(kHeight, kWidth, c.pattern, c.colours);
    sample_textured_scene(scene);
    c.run(state);
    return buffer_copy();
}

TEST(DemosaicThreads, EveryThreadCountGivesTheOneThreadResultByteForByte) {
    const Scene scene = photo_scene(kHeight, kWidth);
    for (const ThreadCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.name << " pattern " << std::hex << c.pattern);
        prepare_mosaic(kHeight, kWidth, c.pattern, c.colours);
        sample_textured_scene(scene);
        const std::vector<uint16_t> mosaic = buffer_copy();
        const std::vector<uint16_t> one = result_with(c, scene, 1);
        // This stops a routine that leaves the buffer untouched from passing, since its results
        // would then match trivially.
        ASSERT_NE(one, mosaic);
        for (int threads : {2, 3, 8})
            EXPECT_TRUE(result_with(c, scene, threads) == one) << threads << " threads";
    }
    // The global state outlives the test, so the buffer is released here and the thread count set
    // back to 0 for later tests.
    state.image_buffer.reset();
    pelraw::set_engine_thread_count(0);
}

}  // namespace
