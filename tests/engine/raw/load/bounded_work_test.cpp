// A file that ends long before the rows its header claims: every loader stops once its input
// is spent, so the work is bounded by the data, not by the claim.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/raw/registry/registry.h"
#include "engine/raw/io/input.h"
#include "engine/raw/process/steps.h"
#include "engine/raw/state/routines.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/ljpeg_writer.h"
#include "tests/engine/raw/parse/engine_input.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;
using pelraw::Loader;

namespace {

#define PELRAW_BOUNDED_ENTRY(name) Loader::name,
constexpr Loader kEveryLoader[] = {PELRAW_LOADERS(PELRAW_BOUNDED_ENTRY)};
#undef PELRAW_BOUNDED_ENTRY

constexpr int kWidth = 64, kClaimedRows = 20000;

// A lossless-JPEG header claiming every row, then the first few rows' bytes, so that the
// stream loaders start decoding; the others read it as any data.
Bytes header_and_a_little() {
    LjpegImage image;
    image.rows = 4;
    image.columns = kWidth;
    image.samples.assign(4 * kWidth, 1000);
    Bytes bytes = write_ljpeg(image);
    for (size_t i = 0; i + 6 < bytes.size(); i++)
        if (bytes[i] == 0xff && bytes[i + 1] == 0xc3) {
            bytes[i + 5] = kClaimedRows >> 8;
            bytes[i + 6] = kClaimedRows & 0xff;
            break;
        }
    bytes.resize(bytes.size() - 2);  // no end marker: the stream runs into the end of the file
    return bytes;
}

TEST(LoadersHostile, WorkStopsWhereTheDataEnds) {
    const Bytes data = header_and_a_little();
    for (Loader loader : kEveryLoader) {
        SCOPED_TRACE(pelraw::routine_name(loader));
        reset_engine();
        state.raw_width = state.image_width = state.buffer_width = kWidth;
        state.raw_height = state.image_height = state.buffer_height = kClaimedRows;
        state.cfa_pattern = 0x94949494;
        state.raw_image_count = 1;
        state.tiff_bits = 12;
        state.tiff_samples = 1;
        state.thumb_misc = 16 | 1 << 5;
        state.tile_length = 2147483647;  // one stream for the whole picture
        state.phase_one.format = 1;
        state.smal_version = 6;
        state.image_buffer = pelraw::allocate_zeroed<pelraw::Pixel>(
            state, pelraw::buffer_pixel_count(state), "test");
        EngineInput input(data);
        testing::internal::CaptureStderr();
        pelraw::load_function(loader)(state);
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_LE(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
        // A row or two past the end at most; going on would meet the end on every row.
        EXPECT_LT(state.input.reads_at_end, 4 * kWidth) << messages;
        int last_row = 0;  // the rows the data never reached stay black
        for (int col = 0; col < kWidth; col++)
            for (uint16_t value : state.image_buffer[size_t{kClaimedRows - 1} * kWidth + col])
                last_row = std::max<int>(last_row, value);
        EXPECT_EQ(last_row, 0);
    }
}

}  // namespace
