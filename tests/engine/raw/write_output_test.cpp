// The decode's output: named from the target its caller gives, and a failed write kept as
// the decode's own failure.
#include "engine/raw/write_output.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/raw/state/routines.h"
#include "engine/raw/state/state.h"
#include "tests/common/test_files.h"

using namespace pelmora_test;

namespace {

// One row of the naming table: the target the caller gives, the writer routine and write_tiff flag
// put in the state, and the whole name expected for the input "/photos/a.nef".
struct NameCase {
    const char* label;
    pelraw::OutputTarget target;
    pelraw::Writer routine;
    int write_tiff;
    const char* expected;
};

TEST(WriteOutput, TheNameFollowsTheTargetAndTheWriter) {
    using pelraw::Writer;
    // The extension of "/photos/a.nef" is dropped and the writer's is put on. write_tiff 1 turns
    // ".ppm" into ".tiff", yet the thumbnail row has write_tiff 1 and still gets ".thumb.jpg". The
    // numbered row takes selected_image 7 as "_07".
    const NameCase cases[] = {
        {"beside_the_input", {}, Writer::write_ppm_tiff, 0, "/photos/a.ppm"},
        {"tiff", {}, Writer::write_ppm_tiff, 1, "/photos/a.tiff"},
        {"standard_output", {.to_stdout = true}, Writer::write_ppm_tiff, 0, "standard output"},
        {"thumbnail", {.thumbnail = true}, Writer::jpeg_thumb, 1, "/photos/a.thumb.jpg"},
        {"numbered", {.numbered = true}, Writer::write_ppm_tiff, 0, "/photos/a_07.ppm"},
        {"output_folder",
         {.placement = {.folder = "/saved/"}},
         Writer::write_ppm_tiff,
         0,
         "/saved/a.ppm"},
    };
    // One state serves every row. Only write_routine and write_tiff change per row, so the counts
    // set here hold for all rows.
    auto state = std::make_unique<pelraw::DecodeState>();
    state->color_count = 3;
    state->raw_image_count = 12;
    state->selected_image = 7;
    for (const NameCase& c : cases) {
        state->write_routine = c.routine;
        state->write_tiff = c.write_tiff;
        EXPECT_EQ(pelraw::output_name(*state, c.target, "/photos/a.nef"), c.expected) << c.label;
    }
}

TEST(WriteOutput, AFailedWriteIsTheDecodesFailure) {
    TempDir dir;
    write_file(dir.file("plain"), std::string("x"));
    auto state = std::make_unique<pelraw::DecodeState>();
    state->color_count = 3;
    const std::string input = dir.file("plain") + "/a.nef";  // its folder is a file
    testing::internal::CaptureStderr();
    // Creating the output under a path whose folder is a plain file fails with "Not a directory".
    // The call returns false, stderr names the output, and the failure is kept in state->failure,
    // with state->damage left empty.
    EXPECT_FALSE(pelraw::write_output(*state, {}, input.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              dir.file("plain") + "/a.ppm: Not a directory\n");
    EXPECT_EQ(state->failure, "cannot write the output: Not a directory");
    EXPECT_EQ(state->damage, "");
}

}  // namespace
