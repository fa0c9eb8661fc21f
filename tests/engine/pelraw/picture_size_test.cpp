// The size a raw input is shown with (the started notice, "Original Resolution" in the
// window) and the size -i -v reports are those of the picture its decode gives, upright:
// pixels stretched to square, a 45-degree sensor turned, the file's orientation applied.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "engine/report/host.h"
#include "tests/common/test_files.h"
#include "tests/engine/fixtures/camera_files.h"
#include "tests/engine/fixtures/jpeg_maker.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/pelraw/outcome_host.h"
#include "tests/engine/pelraw/hosted_run.h"

using namespace pelmora_test;

namespace {

struct Sides {
    int width = 0, height = 0;
    bool operator==(const Sides&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sides& sides) {
    return out << sides.width << " x " << sides.height;
}

// Keeps the size of each started notice, by the input's path.
class SizeHost : public OutcomeHost {
public:
    void upstream_img_started_message(const char* path, int width, int height) override {
        started[path] = {width, height};
    }
    std::map<std::string, Sides> started;
};

// "<label> W x H" in a report, or none.
Sides reported(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    Sides sides;
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at + label.size(), " %d x %d", &sides.width, &sides.height) != 2)
        return {};
    return sides;
}

class PictureSize : public HostedRun<SizeHost> {
protected:
    EngineRun run(std::vector<std::string> vector) {
        vector.insert(vector.begin(), "pelraw");
        reset_engine();
        return run_engine(vector);
    }

    // The files the folder holds besides `keep`, removed.
    std::vector<std::string> take_outputs(const std::string& keep) {
        std::vector<std::string> made;
        for (const std::string& name : file_names(dir_.path())) {
            if (name == keep) continue;
            made.push_back(dir_.file(name));
        }
        return made;
    }

    TempDir dir_;
};

// How the picture a decode gives differs from the sides identification reads.
enum class Shape { same, stretched, turned, diagonal };

struct SizeCase {
    const char* file;  // a fixture camera file
    Shape shape;
};

Shape shape_of(const Sides& picture, const Sides& image) {
    if (picture == image) return Shape::same;
    if (picture == Sides{image.height, image.width}) return Shape::turned;
    const bool one_side_kept = picture.width == image.width || picture.height == image.height;
    return one_side_kept ? Shape::stretched : Shape::diagonal;
}

// The picture -X decode makes of the input, the size -i -v reports and the size the started
// notice gives are one, for files whose picture is their sensor's size, stretched from
// non-square pixels (wider or taller), turned by the file's orientation, or turned from a
// 45-degree layout.
TEST_F(PictureSize, IsTheSizeOfThePictureTheDecodeGives) {
    const SizeCase cases[] = {
        {"sony_a700.arw", Shape::same},
        {"kodak_dc120.kdc", Shape::stretched},
        {"powershot600.crw", Shape::stretched},
        {"nikon.nef", Shape::turned},
        {"leaf.mos", Shape::turned},
        {"fujifilm.tif", Shape::diagonal},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir_.file(c.file);
        write_file(path, camera_file_named(c.file));
        const EngineRun identify = run({"-i", "-v", path});
        const Sides reported_output = reported(identify.out, "Output size:");
        // No enlarging past the widest output there is: the output is the decoded picture.
        host_.started.clear();
        const EngineRun convert = run({"-X", "decode", "-N", "-R", "65500", path});
        ASSERT_EQ(convert.result, 0) << convert.err;
        const std::vector<std::string> outputs = take_outputs(c.file);
        ASSERT_EQ(outputs.size(), 1u);
        const DecodedJpeg written = decode_jpeg_file(outputs[0]);
        std::remove(outputs[0].c_str());
        std::remove(path.c_str());
        const Sides picture{written.width, written.height};
        ASSERT_GT(picture.width, 0);
        EXPECT_EQ(reported_output, picture);
        ASSERT_EQ(host_.started.count(path), 1u);
        EXPECT_EQ(host_.started.at(path), picture);
        EXPECT_EQ(shape_of(picture, reported(identify.out, "Image size:")), c.shape);
    }
}

}  // namespace
