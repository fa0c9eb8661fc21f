// The three-layer loader and preview writer against a small encoder of both codings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/base/fatal.h"
#include "engine/raw/foveon/foveon.h"
#include "engine/raw/process/steps.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/byte_writer.h"
#include "tests/engine/fixtures/foveon_writer.h"
#include "tests/engine/raw/parse/engine_input.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

// Each test sets a picture size and camera model in the engine state, runs the loader on an
// in-memory stream and compares the buffer with the encoded values.
class FoveonLoader : public testing::Test {
protected:
    void SetUp() override {
        reset_engine();
        state.input_name = "fixture.raw";
    }
    // Loads `stream` as a picture of that size; returns the messages.
    std::string load(const Bytes& stream, int width, int height, const char* model) {
        // Lives only for this call; the loader runs inside its scope.
        EngineInput input(stream);
        // The model matters: its number decides whether coded rows are padded.
        std::strcpy(state.camera_model, model);
        state.image_width = state.buffer_width = static_cast<uint16_t>(width);
        state.image_height = state.buffer_height = static_cast<uint16_t>(height);
        state.image_buffer =
            pelraw::allocate_zeroed<pelraw::Pixel>(state, size_t(width) * height, "t");
        // The loader's messages go to standard error; they are captured and returned.
        testing::internal::CaptureStderr();
        pelraw::foveon_sample_load_raw(state);
        return testing::internal::GetCapturedStderr();
    }
    int wrong_values(const LayerPicture& p) {
        int wrong = 0;
        for (size_t i = 0; i < p.values.size(); i++) {
            // Value i of the fixture is channel i % 3 of pixel i / 3.
            unsigned got = state.image_buffer[i / 3][i % 3];
            // Only the first four mismatches are reported, but every one is counted.
            if (got != p.values[i] && wrong++ < 4)
                ADD_FAILURE() << "pixel " << i / 3 << " channel " << i % 3 << ": " << got
                              << " instead of " << p.values[i];
        }
        return wrong;
    }
};

// Constant rows 26 wide: 21 + 25 * 3 = 96 bits, so every row ends on a word boundary.
LayerPicture flat_rows() {
    LayerPicture p{26, 4, {}};
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 26; c++)
            for (int ch = 0; ch < 3; ch++)
                p.values.push_back(static_cast<uint16_t>(500 + 3 * r + ch + (r == 2 ? 0x8000 : 0)));
    return p;
}

struct LoaderCase {
    const char* name;
    LayerPicture picture;
    bool fixed;
    const char* model;
};

TEST_F(FoveonLoader, GivesBackTheEncodedLayers) {
    const LoaderCase cases[] = {
        {"coded", gradient_picture(30, 9), false, "SD14"},
        {"fixed", gradient_picture(30, 9), true, "SD14"},
        {"coded rows padded after a word boundary", flat_rows(), false, "SD9"},
        {"coded rows not padded", flat_rows(), false, "SD14"},
        {"fixed never padded", flat_rows(), true, "SD9"},
    };
    for (const LoaderCase& k : cases) {
        SCOPED_TRACE(k.name);
        // The digits after "SD" give the model number: SD9 gives 9, below 14, so its coded rows
        // are padded; SD14's are not.
        const bool padded = std::atoi(k.model + 2) < 14;
        Bytes stream = layer_stream(k.picture, k.fixed, padded);
        EXPECT_EQ(load(stream, k.picture.width, k.picture.height, k.model), "");
        EXPECT_EQ(wrong_values(k.picture), 0);
    }
}

TEST_F(FoveonLoader, DocumentModeClearsValuesWithTheTopBitSet) {
    LayerPicture p = flat_rows();
    state.raw_document_mode = 1;
    load(layer_stream(p, false, false), p.width, p.height, "SD14");
    // In document mode the loader clears values with 0x8000 set, so the expectation does the same.
    for (uint16_t& v : p.values)
        if (v & 0x8000) v = 0;
    EXPECT_EQ(wrong_values(p), 0);
}

TEST_F(FoveonLoader, TruncatedStreamIsReportedOnce) {
    LayerPicture p = gradient_picture(30, 9);
    for (bool fixed : {false, true}) {
        Bytes stream = layer_stream(p, fixed, false);
        stream.resize(stream.size() - 40);
        // Cleared before each coding, whose load is expected to report the end of file again.
        state.data_error = 0;
        EXPECT_EQ(load(stream, p.width, p.height, "SD14"), "fixture.raw: Unexpected end of file\n");
    }
}

TEST_F(FoveonLoader, PredictorOutOfRangeIsCorruptData) {
    ByteWriter w;
    w.u32(1).u16(0).u16(30000);  // fixed steps; difference 1 adds 30000
    // The rest of the 1024-entry difference table is zero.
    w.zeros(2 * 1022);
    w.u32(1u << 20).u32(1u << 20).u32(1u << 20);  // channel 0 climbs to 90000
    w.u32(0);                                     // not at the end: data, not a short file
    std::string messages = load(w.bytes(), 3, 1, "SD14");
    EXPECT_NE(messages.find("fixture.raw: Corrupt data near"), std::string::npos) << messages;
    // Pixel 1 keeps 60000, the last sum in range; pixel 2 would reach 90000.
    EXPECT_EQ(state.image_buffer[1][0], 60000);
}

TEST_F(FoveonLoader, CodeTableWithoutLeavesOverflowsThePool) {
    EngineInput input(Bytes(4 * 1024, 0));
    testing::internal::CaptureStderr();
    int code = 0;
    try {
        pelraw::foveon_build_code_tree(state, 1024);
    } catch (const pelraw::FatalError& e) {
        code = e.code;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fixture.raw: decoder table overflow\n");
    EXPECT_EQ(code, pelraw::kDecoderOverflow);
}

// Preview bodies for the second image section.
Bytes raw_preview(const LayerPicture& p, uint32_t row_bytes) {
    ByteWriter w;
    // The first word is the row length in bytes; each row's 8-bit values are followed by zeros up
    // to that length.
    w.u32(row_bytes);
    for (int r = 0; r < p.height; r++) {
        for (int i = 0; i < p.width * 3; i++)
            w.u8(static_cast<uint8_t>(p.values[size_t(r) * p.width * 3 + i]));
        // Callers pass row_bytes of at least width * 3 (15 here).
        w.zeros(row_bytes - p.width * 3);
    }
    return image_section_body(p.width, p.height, w.bytes());
}

Bytes ppm_of(const LayerPicture& p) {
    std::string header =
        "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    Bytes out(header.begin(), header.end());
    // Values are cut to their low byte, as the preview stores them.
    for (uint16_t v : p.values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Each case swaps the preview section of an otherwise fixed file; raw rows with padding and coded
// rows must both give the same PPM.
TEST_F(FoveonLoader, PreviewIsWrittenFromRawOrCodedRows) {
    LayerPicture preview{5, 3, {}};
    // i * 37 % 256 keeps every value within a byte.
    for (int i = 0; i < 45; i++) preview.values.push_back(static_cast<uint16_t>(i * 37 % 256));
    struct Case {
        const char* name;
        Bytes body;
        Bytes expected;
    } cases[] = {
        {"raw rows with padding", raw_preview(preview, 17), ppm_of(preview)},
        {"coded rows", image_section_body(5, 3, coded_preview_stream(preview)), ppm_of(preview)},
        {"rows shorter than the picture", raw_preview(preview, 15),
         Bytes{'P', '6', '\n', '5', ' ', '3', '\n', '2', '5', '5', '\n'}},
    };
    cases[2].body[20] = 14;  // the stated row length, after the 20-byte image header
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        LayerFile f;
        f.picture = gradient_picture(30, 9);
        f.preview_body = k.body;
        write_file(dir.file("shot.x3f"), layer_file(f));
        reset_engine();
        // -e writes the preview beside the input as shot.thumb.ppm.
        EngineRun run = run_engine({"pelraw", "-e", dir.file("shot.x3f")});
        EXPECT_EQ(run.err, "");
        // A stated row length of 14, short of the 15 bytes a row needs, gives only the header.
        EXPECT_EQ(read_file(dir.file("shot.thumb.ppm")), k.expected);
    }
}

}  // namespace
