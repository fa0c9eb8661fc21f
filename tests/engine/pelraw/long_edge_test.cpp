// -E: the chosen size is the longer side of the picture as shown, for JPEG inputs turned by
// their EXIF orientation and for raw inputs turned by their decode; names stay those of -R.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "engine/report/host.h"
#include "tests/common/test_files.h"
#include "tests/engine/fixtures/jpeg_maker.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/pelraw/outcome_host.h"
#include "tests/engine/pelraw/hosted_run.h"

using namespace pelmora_test;

namespace {

class LongEdge : public HostedRun<> {
protected:
    // A JPEG of these stored sides whose EXIF states them and the orientation (0: no tag).
    std::string photo(const std::string& name, int width, int height, uint16_t orientation) {
        const std::string path = dir_.file(name);
        ExifSpec exif;
        exif.width = static_cast<uint32_t>(width);
        exif.height = static_cast<uint32_t>(height);
        exif.orientation = orientation;
        write_file(path, add_exif_segment(make_jpeg({width, height}), exif));
        return path;
    }

    EngineRun convert(std::vector<std::string> options, const std::string& input) {
        options.insert(options.begin(), {"pelraw", "-F", "-Q", "90"});
        options.push_back(input);
        reset_engine();
        return run_engine(options);
    }

    TempDir dir_;
};

struct SizeCase {
    const char* label;
    int width, height;  // as stored
    uint16_t orientation;
    std::vector<std::string> options;  // besides the input
    int out_width, out_height;         // the _res<size>.jpg written
    const char* remark;                // the outcome's
};

// The stored long side gets the size whatever the orientation says: turning by 90 degrees
// swaps the sides, so the longer side shown is the longer side stored. The other side is the
// aspect's, truncated and rounded up to even, as a height is from a width.
TEST_F(LongEdge, TheLongerSideAsShownGetsTheSize) {
    // clang-format off
    const SizeCase cases[] = {
        {"landscape, upright", 300, 200, 1, {"-E", "-R", "150"}, 150, 100, ""},
        {"landscape turned portrait by 6", 300, 200, 6, {"-E", "-R", "150"}, 150, 100, ""},
        {"landscape turned portrait by 8", 300, 200, 8, {"-E", "-R", "150"}, 150, 100, ""},
        {"portrait stored, no orientation", 200, 300, 0, {"-E", "-R", "150"}, 100, 150, ""},
        // 100 x 200 / 300 = 66.67: truncated to 66, not rounded to 67 (and so up to 68).
        {"portrait stored, upright", 200, 300, 1, {"-E", "-R", "100"}, 66, 100, ""},
        {"portrait stored turned landscape by 6", 200, 300, 6, {"-E", "-R", "100"}, 66, 100, ""},
        {"portrait stored turned landscape by 8", 200, 300, 8, {"-E", "-R", "100"}, 66, 100, ""},
        // 98 x 210 / 300 = 68.6: truncated to 68, even already.
        {"truncation keeps an even side", 210, 300, 1, {"-E", "-R", "98"}, 68, 98, ""},
        // 90 x 230 / 300 = 69: odd, rounded up to 70.
        {"an odd side is rounded up", 230, 300, 6, {"-E", "-R", "90"}, 70, 90, ""},
        {"an odd size is rounded up to even first", 200, 300, 1, {"-E", "-R", "149"}, 100, 150,
         ""},
        {"square: the width", 120, 120, 6, {"-E", "-R", "60"}, 60, 60, ""},
        {"without -E the stored width", 200, 300, 6, {"-R", "100"}, 100, 150, ""},
        // Don't enlarge compares the size with the long edge.
        {"-N: longer than the long edge is kept", 200, 300, 6, {"-E", "-N", "-R", "302"}, 200, 300,
         "not enlarged: 200 wide"},
        {"-N: the long edge itself is made", 200, 300, 6, {"-E", "-N", "-R", "300"}, 200, 300, ""},
        {"-N: wider than the width, shorter than the long edge", 200, 300, 1,
         {"-E", "-N", "-R", "250"}, 166, 250, ""},
        {"-N without -E keeps it", 200, 300, 1, {"-N", "-R", "250"}, 200, 300,
         "not enlarged: 200 wide"},
    };
    // clang-format on
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string input = photo("IMG_1.jpg", c.width, c.height, c.orientation);
        host_.outcomes.clear();
        const EngineRun run = convert(c.options, input);
        ASSERT_EQ(run.result, 0) << run.err;
        const std::string output = dir_.file("IMG_1_res" + c.options.back() + ".jpg");
        const DecodedJpeg written = decode_jpeg_file(output);
        ASSERT_TRUE(written.ok) << output;
        EXPECT_EQ(written.width, c.out_width);
        EXPECT_EQ(written.height, c.out_height);
        ASSERT_EQ(host_.outcomes.size(), 1u);
        EXPECT_EQ(host_.outcomes[0].reason, c.remark);
        const std::string name = "IMG_1_res" + c.options.back() + ".jpg";
        EXPECT_EQ(file_names(dir_.path()), (std::set<std::string>{"IMG_1.jpg", name}));
        std::remove(output.c_str());
    }
}

// The series measures the long edge too: which sizes a photo gets, and each one's shape.
TEST_F(LongEdge, TheSeriesSizesTheLongEdge) {
    const std::string input = photo("IMG_2.jpg", 600, 1000, 6);
    const EngineRun run = convert({"-E"}, input);
    ASSERT_EQ(run.result, 0) << run.err;
    struct Output {
        const char* name;
        int width, height;
    };
    // The long edge 1000 reaches _res684 and _res900 (from 685 and 900), not _res1280.
    const Output outputs[] = {{"IMG_2_tn200.jpg", 120, 200},
                              {"IMG_2_tn120.jpg", 72, 120},
                              {"IMG_2_tn100.jpg", 60, 100},
                              {"IMG_2_res684.jpg", 410, 684},
                              {"IMG_2_res900.jpg", 540, 900}};
    std::set<std::string> names{"IMG_2.jpg"};
    for (const Output& o : outputs) {
        SCOPED_TRACE(o.name);
        names.insert(o.name);
        const DecodedJpeg written = decode_jpeg_file(dir_.file(o.name));
        ASSERT_TRUE(written.ok);
        EXPECT_EQ(written.width, o.width);
        EXPECT_EQ(written.height, o.height);
    }
    EXPECT_EQ(file_names(dir_.path()), names);
    // Without -E the width 600 gets neither.
    for (const Output& o : outputs) std::remove(dir_.file(o.name).c_str());
    ASSERT_EQ(convert({}, input).result, 0);
    EXPECT_EQ(file_names(dir_.path()),
              (std::set<std::string>{"IMG_2.jpg", "IMG_2_tn200.jpg", "IMG_2_tn120.jpg",
                                     "IMG_2_tn100.jpg"}));
}

// --- a raw file whose decode turns its landscape sensor portrait

constexpr int kSensorWidth = 96, kSensorHeight = 64;

Bytes camera_dng(uint16_t orientation) {
    Bytes data;
    for (int r = 0; r < kSensorHeight; r++)
        for (int c = 0; c < kSensorWidth; c++)
            put_u16(data, static_cast<uint16_t>(500 + 23 * r + 13 * c), TiffOrder::little);
    TiffIfd ifd;
    ifd.bytes(50706, {1, 1, 0, 0}).ascii(271, "Pelcam").ascii(272, "R1");
    ifd.longs(256, {kSensorWidth}).longs(257, {kSensorHeight}).shorts(258, {16}).shorts(259, {1});
    ifd.shorts(262, {32803}).shorts(274, {orientation}).shorts(277, {1});
    ifd.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2});
    ifd.srationals(50721, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}});
    ifd.rationals(50728, {{1, 2}, {1, 1}, {4, 5}});
    ifd.longs(50717, {6000});
    ifd.strip(data);
    return write_tiff({ifd}, TiffOrder::little);
}

struct RawCase {
    const char* label;
    uint16_t orientation;
    std::vector<std::string> options;
    int out_width, out_height;
};

// The decode is upright, so its longer side is the one shown: a sensor turned portrait gets
// the size as its height, in a full decode and in a binned one alike.
TEST_F(LongEdge, ARawFileTurnedByItsDecode) {
    // clang-format off
    const RawCase cases[] = {
        {"turned: 48 x 64 / 96 = 32", 6, {"-X", "decode", "-E", "-R", "48"}, 32, 48},
        {"turned the other way, binned", 8, {"-X", "decode", "-E", "-R", "40"}, 26, 40},
        {"turned, without -E", 6, {"-X", "decode", "-R", "48"}, 48, 72},
        {"upright", 1, {"-X", "decode", "-E", "-R", "48"}, 48, 32},
        {"turned, -N: a long edge of 96 is not enlarged", 6,
         {"-X", "decode", "-E", "-N", "-R", "98"}, 64, 96},
    };
    // clang-format on
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string input = dir_.file("IMG_3.dng");
        write_file(input, camera_dng(c.orientation));
        const EngineRun run = convert(c.options, input);
        ASSERT_EQ(run.result, 0) << run.err;
        const std::string output = dir_.file("IMG_3_res" + c.options.back() + ".jpg");
        const DecodedJpeg written = decode_jpeg_file(output);
        ASSERT_TRUE(written.ok) << output;
        EXPECT_EQ(written.width, c.out_width);
        EXPECT_EQ(written.height, c.out_height);
        std::remove(output.c_str());
    }
}

}  // namespace
