// Camera files of the lossless-JPEG based kinds decoded end to end through the entry: each
// must reach its loader through identification and give back its samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/ljpeg_files.h"

using namespace pelmora_test;

namespace {

struct Netpbm {
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    size_t data = 0;  // where the samples start
};

// read_header parses the magic, width, height and maximum from at most the first 64 bytes of the
// file. %zn records how many characters were consumed up to the end of the maximum, and %n does
// not add to sscanf's count. If fewer than four fields parse, the header keeps its empty magic and
// zero sizes, so the checks that follow fail instead of reading garbage.
Netpbm read_header(const Bytes& file) {
    Netpbm header;
    std::string text(file.begin(), file.begin() + std::min<size_t>(file.size(), 64));
    size_t used = 0;
    char magic[3] = {};
    if (std::sscanf(text.c_str(), "%2s %d %d %d%zn", magic, &header.width, &header.height,
                    &header.maximum, &used) == 4) {
        header.magic = magic;
        // The single whitespace byte after the maximum is skipped. For example, "P5 4 3 65535\n"
        // consumes 12 characters, so the samples start at byte 13.
        header.data = used + 1;
    }
    return header;
}

std::string output_of(const TempDir& dir, const CameraFile& camera, const char* extension) {
    // The output takes the input's name up to its last dot plus the new extension, so "a.b.raw"
    // becomes "a.b.pgm". A name without a dot is kept whole, because rfind returns npos.
    const std::string name = camera.name.substr(0, camera.name.rfind('.'));
    return dir.file(name + extension);
}

class LjpegCameraFiles : public testing::TestWithParam<CameraFile> {
protected:
    // Each parameter gets a fresh engine state and its own temporary directory holding the camera
    // bytes.
    void SetUp() override {
        reset_engine();
        input_ = dir_.file(GetParam().name);
        write_file(input_, GetParam().bytes);
    }
    TempDir dir_;
    std::string input_;
};

TEST_P(LjpegCameraFiles, DocumentModeGivesTheEncodedSamples) {
    const CameraFile& camera = GetParam();
    EngineRun run = run_engine({"pelraw", "-D", "-4", input_});
    ASSERT_EQ(run.result, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Bytes out = read_file(output_of(dir_, camera, camera.channels == 1 ? ".pgm" : ".ppm"));
    const Netpbm header = read_header(out);
    EXPECT_EQ(header.magic, camera.channels == 1 ? "P5" : "P6");
    EXPECT_EQ(header.width, camera.width);
    EXPECT_EQ(header.height, camera.height);
    EXPECT_EQ(header.maximum, 65535);
    // The output must be exactly the header plus two bytes per expected sample, with nothing after
    // the last sample.
    ASSERT_EQ(out.size(), header.data + camera.expected.size() * 2);
    int wrong = 0;
    for (size_t i = 0; i < camera.expected.size(); i++) {
        // Samples are stored high byte first.
        const unsigned got = out[header.data + 2 * i] << 8 | out[header.data + 2 * i + 1];
        // Every mismatch is counted, but only the first five are reported, so one bad file cannot
        // flood the log.
        if (got != camera.expected[i] && wrong++ < 5)
            ADD_FAILURE() << "sample " << i << ": " << got << " instead of " << camera.expected[i];
    }
    EXPECT_EQ(wrong, 0);
}

// The whole pipeline: a colour picture of the sensor's size whose content came through.
TEST_P(LjpegCameraFiles, DefaultOptionsWriteThePicture) {
    const CameraFile& camera = GetParam();
    EngineRun run = run_engine({"pelraw", input_});
    ASSERT_EQ(run.result, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Bytes out = read_file(output_of(dir_, camera, ".ppm"));
    const Netpbm header = read_header(out);
    EXPECT_EQ(header.magic, "P6");
    // The written picture may be wider than the sensor's width, but its height must match.
    EXPECT_GE(header.width, camera.width);
    EXPECT_EQ(header.height, camera.height);
    EXPECT_EQ(header.maximum, 255);
    ASSERT_EQ(out.size(), header.data + size_t(header.width) * header.height * 3);
    // A spread wider than 40 between the darkest and brightest byte shows that real content
    // reached the 8-bit output.
    const auto [low, high] = std::minmax_element(out.begin() + header.data, out.end());
    EXPECT_GT(*high - *low, 40) << "a flat picture: the samples did not come through";
}

INSTANTIATE_TEST_SUITE_P(Kinds, LjpegCameraFiles, testing::ValuesIn(ljpeg_camera_files()),
                         [](const testing::TestParamInfo<CameraFile>& info) {
                             std::string name = info.param.name;
                             // Test names may only hold letters, digits and underscores, so the
                             // file name's dots are replaced.
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// Damaged files: one message naming the file, an output all the same, nothing else.
TEST(LjpegCameraDamage, IsReportedOnceAndTheRunGoesOn) {
    for (const CameraFile& camera : damaged_ljpeg_camera_files()) {
        SCOPED_TRACE(camera.name);
        reset_engine();
        TempDir dir;
        const std::string input = dir.file(camera.name);
        write_file(input, camera.bytes);
        // Damaged files must make the run exit with 1 and leave exactly one newline on stderr.
        // That single line must start with the input path.
        EngineRun run = run_engine({"pelraw", "-D", "-4", input});
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // rfind with position 0 can only match at the start, so this is a starts-with check.
        EXPECT_EQ(run.err.rfind(input + ": ", 0), 0u) << run.err;
        EXPECT_FALSE(read_file(output_of(dir, camera, ".pgm")).empty());
    }
}

}  // namespace
