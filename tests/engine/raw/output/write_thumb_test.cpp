// Thumbnail writers on previews written by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/raw/state/state.h"
#include "engine/raw/output/write_image.h"
#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/raw/parse/engine_input.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

// Runs a writer into memory and returns what it wrote and what it said.
struct Written {
    // bytes holds everything the writer put into its output stream; messages holds only what it
    // printed to stderr during that one call.
    std::string bytes, messages;
};

// The writer reads the global engine state, whose input a test points at its bytes before calling.
// Stderr capture starts and stops inside the lambda, so messages cover only the writer call and
// nothing from setting up the memory stream.
Written write_with(void (*writer)(pelraw::DecodeState&, std::FILE*)) {
    Written written;
    written.bytes = pelmora_test::written_to_memory([&](std::FILE* out) {
        testing::internal::CaptureStderr();
        writer(state, out);
        written.messages = testing::internal::GetCapturedStderr();
    });
    return written;
}

class ThumbTest : public testing::Test {
protected:
    // Resets the engine so that lengths, sizes and error flags from one test never reach the next.
    void SetUp() override { reset_engine(); }
};

// Builds a 42-byte preview: start-of-image, then an APP1 (EXIF) or APP0 (JFIF) segment whose
// length 0x10 covers bytes 4 to 19, then 0x33 filler up to 40 bytes, then the FF D9 end marker.
Bytes preview(bool with_exif) {
    Bytes jpeg = {0xFF, 0xD8, 0xFF, with_exif ? uint8_t{0xE1} : uint8_t{0xE0}, 0x00, 0x10};
    const char* mark = with_exif ? "Exif\0\0" : "JFIF\0\1";
    jpeg.insert(jpeg.end(), mark, mark + 6);
    jpeg.resize(40, 0x33);
    jpeg.push_back(0xFF), jpeg.push_back(0xD9);
    return jpeg;
}

TEST_F(ThumbTest, JpegWithoutExifGetsTheBlockInserted) {
    Bytes jpeg = preview(false);
    EngineInput input(jpeg);
    // thumb_length is how many input bytes the writer treats as the preview.
    state.thumb_length = static_cast<uint32_t>(jpeg.size());
    std::strcpy(state.camera_make, "Maker");
    Written out = write_with(pelraw::jpeg_thumb);
    // The inserted part is the two marker bytes plus the 0x0568 = 1384 bytes its length field
    // counts, 1386 in all. It goes right after start-of-image, so the original resumes at 2 + 1386
    // = 1388.
    ASSERT_EQ(out.bytes.size(), jpeg.size() + 1386);
    EXPECT_EQ(out.bytes.substr(0, 14), std::string("\xFF\xD8\xFF\xE1\x05\x68"
                                                   "Exif\0\0II",
                                                   14));
    EXPECT_EQ(out.bytes.substr(1388), std::string(jpeg.begin() + 2, jpeg.end()));
    // Offset 12 is where the TIFF data starts, just after "Exif\0\0", so the make string sits 1132
    // bytes into that data.
    EXPECT_EQ(out.bytes.substr(12 + 1132, 5), "Maker");
}

TEST_F(ThumbTest, JpegWithExifIsCopiedUnchanged) {
    Bytes jpeg = preview(true);
    EngineInput input(jpeg);
    state.thumb_length = static_cast<uint32_t>(jpeg.size());
    Written out = write_with(pelraw::jpeg_thumb);
    EXPECT_EQ(out.bytes, std::string(jpeg.begin(), jpeg.end()));
    EXPECT_EQ(out.messages, "");
}

TEST_F(ThumbTest, LengthPastTheEndIsReportedOnceAndWhatExistsIsWritten) {
    Bytes jpeg = preview(true);
    EngineInput input(jpeg);
    // This is far beyond the 42 bytes that exist. The writer copies what it can read and reports
    // the shortfall a single time.
    state.thumb_length = 0x7FFFFFFF;
    Written out = write_with(pelraw::jpeg_thumb);
    EXPECT_EQ(out.bytes, std::string(jpeg.begin(), jpeg.end()));
    EXPECT_EQ(out.messages, "fixture.raw: Unexpected end of file\n");
}

// A preview is whole when its stream reaches the end-of-image marker; the marker of an EXIF
// thumbnail inside a segment does not count, padding after the end does no harm.
TEST_F(ThumbTest, PreviewWithoutItsEndMarkerIsReportedAsCutShort) {
    const Bytes whole = preview(true);
    Bytes cut(whole.begin(), whole.end() - 2);
    Bytes padded = whole;
    padded.resize(whole.size() + 30, 0);
    // The APP1 length 0x0A covers bytes 4 to 13, so the FF D9 at bytes 12 and 13 lies inside the
    // segment and must not count as the stream's end.
    Bytes inner_end = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x0A, 'E', 'x', 'i', 'f', 0, 0, 0xFF, 0xD9};
    inner_end.resize(40, 0x33);  // coded data, cut before the stream's own end
    struct Case {
        const char* name;
        Bytes jpeg;
        const char* messages;
    };
    const Case cases[] = {
        {"whole", whole, ""},
        {"padded after its end", padded, ""},
        {"cut", cut, "fixture.raw: Thumbnail cut short (no JPEG end marker)\n"},
        {"end marker only inside a segment", inner_end,
         "fixture.raw: Thumbnail cut short (no JPEG end marker)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting inside the loop clears data_error, so each case checks only its own flag.
        reset_engine();
        EngineInput input(c.jpeg);
        state.thumb_length = static_cast<uint32_t>(c.jpeg.size());
        Written out = write_with(pelraw::jpeg_thumb);
        EXPECT_EQ(out.bytes, std::string(c.jpeg.begin(), c.jpeg.end()));
        EXPECT_EQ(out.messages, c.messages);
        // data_error is expected to be set exactly when a message is expected.
        EXPECT_EQ(state.data_error, *c.messages ? 1 : 0);
    }
}

TEST_F(ThumbTest, RolleiWordsAreUnpackedFiveSixFive) {
    Bytes words = {0x1F, 0x00, 0xE0, 0x07,
                   0x00, 0xF8, 0xFF, 0xFF};  // blue, green, red, white ("II")
    EngineInput input(words);
    state.thumb_width = 2, state.thumb_height = 2;
    Written out = write_with(pelraw::rollei_thumb);
    const std::string header = "P6\n2 2\n255\n";
    ASSERT_EQ(out.bytes.size(), header.size() + 12);
    // The low five bits become the first byte shifted left by 3 (31 becomes 0xF8). The middle six
    // bits become the second byte shifted left by 2 (0x07E0 >> 5 = 63, which becomes 0xFC). The
    // top five bits become the third byte, shifted like the first. The low output bits stay zero,
    // so white comes out F8 FC F8.
    EXPECT_EQ(out.bytes.substr(header.size()), std::string("\xF8\x00\x00"
                                                           "\x00\xFC\x00"
                                                           "\x00\x00\xF8"
                                                           "\xF8\xFC\xF8",
                                                           12));
}

TEST_F(ThumbTest, LayersAreInterleavedInTheirOrder) {
    Bytes planes = {1, 2, 10, 20, 100, 200};  // three planes of a 2x1 preview
    for (int order = 0; order < 2; order++) {
        SCOPED_TRACE(order);
        // Each pass builds a fresh input, so the planes are read from their start.
        EngineInput input(planes);
        state.thumb_width = 2, state.thumb_height = 1;
        // Bit 8 carries the order. The 3 shifted to bit 5 is expected back as color_count.
        state.thumb_misc = static_cast<uint16_t>(order << 8 | 3 << 5);
        Written out = write_with(pelraw::layer_thumb);
        const std::string header = "P6\n2 1\n255\n";
        ASSERT_EQ(out.bytes.size(), header.size() + 6);
        // Order 0 keeps the planes as they are, so pixel 0 is 1, 10, 100. Order 1 swaps the first
        // two planes, so pixel 0 becomes 10, 1, 100.
        EXPECT_EQ(out.bytes.substr(header.size()),
                  order ? std::string("\x0A\x01\x64\x14\x02\xC8", 6)
                        : std::string("\x01\x0A\x64\x02\x14\xC8", 6));
        EXPECT_EQ(state.color_count, 3);
    }
}

TEST_F(ThumbTest, ShortPpmPreviewIsPaddedAndReported) {
    // A 2x2 preview needs 2 * 2 * 3 = 12 bytes, but only 10 exist.
    EngineInput input(Bytes(10, 0x44));
    state.thumb_width = 2, state.thumb_height = 2;
    Written out = write_with(pelraw::ppm_thumb);
    const std::string header = "P6\n2 2\n255\n";
    ASSERT_EQ(out.bytes.size(), header.size() + 12);
    // The two missing bytes are written as zeros, so the output keeps the size the header
    // promises.
    EXPECT_EQ(out.bytes.substr(header.size()), std::string(10, '\x44') + std::string(2, '\0'));
    EXPECT_EQ(out.messages, "fixture.raw: Unexpected end of file\n");
}

}  // namespace
