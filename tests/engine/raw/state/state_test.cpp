/*
 * Checks the two reset levels of the engine state. reset_input_state clears what one input left
 * behind and keeps the run options, while reset_entry_state also restores the run options to their
 * defaults.
 */
#include "engine/raw/state/state.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/raw/parse/identify.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

class StateTest : public testing::Test {
protected:
    void SetUp() override { reset_engine(); }
};

// A new input starts with nothing of the one before (its reports too), and the options stay.
TEST_F(StateTest, InputResetClearsTheInputAndKeepsTheRun) {
    // The first two fields belong to the run and the rest to the input. Each is set away from its
    // reset value, so the checks below can tell that a reset happened.
    state.report_progress = 1;
    state.call.jpeg_quality = 70;
    std::strcpy(state.camera_make, "Before");
    state.capture_time = 1236427200;
    state.tone_curve[0xFFFF] = 7;
    state.ifd_count = 3;
    state.input.budget.entries_left = 0;
    state.data_error = 1;
    state.image_buffer.reset(new pelraw::Pixel[4]);
    state.write_routine = pelraw::Writer::jpeg_thumb;
    state.damage = "Corrupt data near 0x10";
    state.failure = "cannot write the output: No space left on device";
    pelraw::reset_input_state(state);
    EXPECT_STREQ(state.camera_make, "");
    EXPECT_EQ(state.capture_time, 0);
    EXPECT_EQ(state.tone_curve[0xFFFF], 0);
    EXPECT_EQ(state.ifd_count, 0);
    // The parse budget is refilled to its full allowance, not zeroed.
    EXPECT_EQ(state.input.budget.entries_left, pelraw::ParseBudget::kEntries);
    EXPECT_EQ(state.data_error, 0);
    EXPECT_EQ(state.image_buffer, nullptr);
    // The writer returns to write_ppm_tiff, not none.
    EXPECT_EQ(state.write_routine, pelraw::Writer::write_ppm_tiff);
    EXPECT_EQ(state.damage, "");
    EXPECT_EQ(state.failure, "");
    EXPECT_EQ(state.report_progress, 1);
    EXPECT_EQ(state.call.jpeg_quality, 70);
    pelraw::reset_entry_state(state);
    EXPECT_EQ(state.report_progress, 0);
    EXPECT_EQ(state.call.jpeg_quality, 95);
}

}  // namespace
