// The embedded JPEG preview read on a state of the caller's own: whole, refused when cut short,
// absent, from files that are no camera files, from hostile directories, and two at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/raw/output/write_image.h"
#include "engine/raw/preview.h"
#include "engine/raw/state/state.h"
#include "tests/common/test_files.h"
#include "tests/engine/fixtures/jpeg_maker.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/fuzz/hostile_mutations.h"

using namespace pelmora_test;

namespace {

// The raw picture's size differs from the preview's 40 by 30, so each check can tell picture_width
// from the preview's width.
constexpr int kWidth = 24, kHeight = 22;
constexpr int kPreviewWidth = 40, kPreviewHeight = 30;

// Three 16-bit little-endian samples per pixel, 1000 + 37 * i: sample 0 is 1000 (bytes 0xE8,
// 0x03), and the last, i = 1583, is 59571, so none wraps.
Bytes picture_samples() {
    Bytes data;
    for (int i = 0; i < kWidth * kHeight * 3; i++) {
        const unsigned v = 1000 + 37 * i;
        data.push_back(static_cast<uint8_t>(v));
        data.push_back(static_cast<uint8_t>(v >> 8));
    }
    return data;
}

// Only the size is set; the preview's bytes are later compared whole with what the reader returns.
Bytes preview_jpeg() {
    JpegSpec spec;
    spec.width = kPreviewWidth;
    spec.height = kPreviewHeight;
    return make_jpeg(spec);
}

// An uncompressed full-colour DNG picture; `orientation` 0 leaves the tag out.
TiffIfd dng_picture(int orientation) {
    // A DNGVersion tag (50706), make, model, 24 by 22, 16 bits per sample, compression 1 (none)
    // and three samples per pixel.
    TiffIfd ifd;
    ifd.bytes(50706, {1, 1, 0, 0})
        .ascii(271, "Maker")
        .ascii(272, "Linear")
        .longs(256, {kWidth})
        .longs(257, {kHeight})
        .shorts(258, {16, 16, 16})
        .shorts(259, {1})
        .shorts(277, {3});
    // Orientation 0 leaves the TIFF orientation tag (274) out; the reader then reports 1.
    if (orientation) ifd.shorts(274, {static_cast<uint16_t>(orientation)});
    // ColorMatrix1 (50721) set to the identity, nine signed rationals.
    ifd.srationals(50721, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}});
    ifd.strip(picture_samples());
    return ifd;
}

// A directory of the JPEG preview, its length as stated.
TiffIfd jpeg_preview(const Bytes& jpeg, uint32_t stated_length) {
    // Tag 513 points at the stream and 514 states its length; the length is given separately so
    // that tests can state one that does not match the stream.
    TiffIfd ifd;
    ifd.longs(256, {kPreviewWidth})
        .longs(257, {kPreviewHeight})
        .shorts(258, {8, 8, 8})
        .shorts(259, {6})
        .shorts(277, {3})
        .offset_to(513, jpeg)
        .longs(514, {stated_length});
    return ifd;
}

// Raw picture in the first directory, preview in the second, with the stream's true length.
Bytes dng_with_preview(const Bytes& jpeg, int orientation = 0) {
    return write_tiff({dng_picture(orientation), jpeg_preview(jpeg, jpeg.size())},
                      TiffOrder::little);
}

// Where `part` lies in `whole`.
size_t offset_of(const Bytes& whole, const Bytes& part) {
    // Locates the preview's bytes inside the written file so tests can cut relative to them; if
    // they are absent, a failure is recorded and whole.size() is returned.
    auto found = std::search(whole.begin(), whole.end(), part.begin(), part.end());
    EXPECT_NE(found, whole.end());
    return static_cast<size_t>(found - whole.begin());
}

// A fresh state for each read, as a caller with its own state would use.
pelraw::EmbeddedPreview read_preview(const std::string& path) {
    auto state = std::make_unique<pelraw::DecodeState>();
    return pelraw::read_embedded_preview(*state, path.c_str());
}

// Counts the entries of /proc/self/fd; the iterator's own descriptor is included in every count,
// so two counts still compare.
int open_descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        count++;
    return count;
}

class PreviewTest : public testing::Test {
protected:
    std::string write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir_.file(name);
        write_file(path, bytes);
        return path;
    }

    TempDir dir_;
};

TEST_F(PreviewTest, WholePreviewComesWithItsStatedSizeAndTheFilesOrientation) {
    const Bytes jpeg = preview_jpeg();
    // Every TIFF orientation value 1 to 8, plus 0 for a file without the tag.
    for (int orientation : {0, 1, 2, 3, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE(orientation);
        const pelraw::EmbeddedPreview preview =
            read_preview(write("shot.dng", dng_with_preview(jpeg, orientation)));
        EXPECT_EQ(preview.status, pelraw::PreviewStatus::found);
        EXPECT_TRUE(preview.jpeg == jpeg);
        EXPECT_EQ(preview.width, kPreviewWidth);
        EXPECT_EQ(preview.height, kPreviewHeight);
        // A missing orientation tag is reported as 1.
        EXPECT_EQ(preview.orientation, orientation ? orientation : 1);
        // raw is true when the file is taken as a camera file.
        EXPECT_TRUE(preview.raw);
        EXPECT_EQ(preview.picture_width, kWidth);
        EXPECT_EQ(preview.picture_height, kHeight);
    }
}

// Padding after the stream's end is part of what the file states; the stream is still whole.
TEST_F(PreviewTest, PaddingAfterTheEndMarkerIsKept) {
    Bytes padded = preview_jpeg();
    // Sixteen zero bytes after the end marker, inside the stated length, must come back unchanged.
    padded.resize(padded.size() + 16, 0);
    const pelraw::EmbeddedPreview preview =
        read_preview(write("padded.dng", dng_with_preview(padded)));
    EXPECT_EQ(preview.status, pelraw::PreviewStatus::found);
    EXPECT_TRUE(preview.jpeg == padded);
}

TEST_F(PreviewTest, PreviewCutShortIsRefused) {
    const Bytes jpeg = preview_jpeg();
    const Bytes whole = dng_with_preview(jpeg);
    const size_t start = offset_of(whole, jpeg);
    // The file ends halfway through the preview's stream.
    Bytes file_cut(whole.begin(), whole.begin() + start + jpeg.size() / 2);
    Bytes no_start = jpeg;
    // The second byte becomes 0xD9, so the stream no longer starts with FF D8.
    no_start[1] = 0xD9;  // a stream that is no JPEG however it ends
    // An APP1 segment of length 0x000A covers indices 4 to 13, so its FF D9 at 12 and 13 lies
    // inside it; only a reader that ignores segment lengths would stop there.
    Bytes inner_end = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x0A, 'E', 'x', 'i', 'f', 0, 0, 0xFF, 0xD9};
    inner_end.resize(60, 0x33);  // coded data after a segment holding an end marker of its own
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"file ends inside the preview", file_cut},
        {"stated length ends before the marker",
         write_tiff({dng_picture(0), jpeg_preview(jpeg, jpeg.size() - 2)}, TiffOrder::little)},
        {"no start of image", dng_with_preview(no_start)},
        {"end marker only inside a segment", dng_with_preview(inner_end)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pelraw::EmbeddedPreview preview = read_preview(write("cut.dng", c.file));
        // Each case is refused as cut_short with no bytes, yet the preview's width is still taken
        // from its directory.
        EXPECT_EQ(preview.status, pelraw::PreviewStatus::cut_short);
        EXPECT_TRUE(preview.jpeg.empty());
        EXPECT_EQ(preview.width, kPreviewWidth);
    }
}

// A stated length past the end of the file is bounded by the file: the stream the file holds
// is whole, so it is taken.
TEST_F(PreviewTest, StatedLengthBeyondTheFileIsBoundedByIt) {
    const Bytes jpeg = preview_jpeg();
    // A stated length of 0xFFFFFFF0, far past the file; the file is then cut to end exactly where
    // the stream ends.
    Bytes file = write_tiff({dng_picture(0), jpeg_preview(jpeg, 0xFFFFFFF0u)}, TiffOrder::little);
    file.resize(offset_of(file, jpeg) + jpeg.size());  // the preview ends the file
    const pelraw::EmbeddedPreview preview = read_preview(write("long.dng", file));
    EXPECT_EQ(preview.status, pelraw::PreviewStatus::found);
    EXPECT_TRUE(preview.jpeg == jpeg);
}

TEST_F(PreviewTest, CameraFileWithoutAJpegPreview) {
    // A preview of pixels, no JPEG: converted by a writer of its own (8 bits), or decoded by a
    // loader (16-bit planes, a raw coding), the writer then still named the JPEG one.
    auto pixels = [](uint16_t bits, uint16_t compression) {
        TiffIfd ifd;
        ifd.longs(256, {20})
            .longs(257, {16})
            .shorts(258, {bits, bits, bits})
            .shorts(259, {compression})
            .shorts(277, {3})
            .strip(Bytes(20 * 16 * 3 * bits / 8, 7));
        return ifd;
    };
    struct Case {
        const char* name;
        Bytes file;
    };
    // Every case uses orientation 6, so the checks below show that orientation and picture size
    // still come from the raw directory when no JPEG is found.
    const Case cases[] = {
        {"no preview", write_tiff({dng_picture(6)}, TiffOrder::little)},
        {"pixel preview", write_tiff({dng_picture(6), pixels(8, 1)}, TiffOrder::little)},
        {"16-bit planar preview", write_tiff({dng_picture(6), pixels(16, 1)}, TiffOrder::little)},
        {"raw-coded preview", write_tiff({dng_picture(6), pixels(8, 65000)}, TiffOrder::little)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pelraw::EmbeddedPreview preview = read_preview(write("plain.dng", c.file));
        EXPECT_EQ(preview.status, pelraw::PreviewStatus::none);
        EXPECT_TRUE(preview.jpeg.empty());
        EXPECT_TRUE(preview.raw);
        EXPECT_EQ(preview.orientation, 6);
        EXPECT_EQ(preview.picture_width, kWidth);
    }
}

TEST_F(PreviewTest, FilesThatAreNoCameraFiles) {
    JpegSpec spec;
    ExifSpec exif;
    // The EXIF block states the same size as the photo's defaults.
    exif.width = spec.width, exif.height = spec.height;
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"text", Bytes{'n', 'o', 't', 'e', 's', '\n'}},
        {"empty", Bytes{}},
        {"photo", add_exif_segment(make_jpeg(spec), exif)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pelraw::EmbeddedPreview preview = read_preview(write(c.name, c.file));
        EXPECT_FALSE(preview.raw);
        EXPECT_NE(preview.status, pelraw::PreviewStatus::unreadable);
    }
    // Only a file that cannot be opened gives unreadable.
    const pelraw::EmbeddedPreview missing = read_preview(dir_.file("missing.dng"));
    EXPECT_EQ(missing.status, pelraw::PreviewStatus::unreadable);
    EXPECT_FALSE(missing.raw);
}

// Every directory field of the file set to an edge value: whatever the file then claims, a
// preview is only taken whole, from inside the file.
TEST_F(PreviewTest, HostileDirectoriesNeverGiveMoreThanTheFileHolds) {
    // A preview-bearing DNG with orientation 6, whose every directory field is overwritten with
    // each edge value in turn.
    const Bytes original = dng_with_preview(preview_jpeg(), 6);
    const std::vector<pelmora_fuzz::DirectoryField> fields =
        pelmora_fuzz::directory_fields(original.data(), original.size());
    // Makes sure the sweep really covers the directories' fields and is not left with almost
    // nothing.
    ASSERT_GT(fields.size(), 40u);
    // One state is reused for every mutated file, so damage from one read must not change the
    // next.
    auto state = std::make_unique<pelraw::DecodeState>();
    const std::string path = dir_.file("hostile.dng");
    int found = 0;
    testing::internal::CaptureStderr();  // what identification says of the damage
    for (const pelmora_fuzz::DirectoryField& field : fields)
        for (uint32_t value : pelmora_fuzz::kEdgeValues) {
            Bytes file = original;
            pelmora_fuzz::set_field(file.data(), field, value);
            write_file(path, file);
            const pelraw::EmbeddedPreview preview =
                pelraw::read_embedded_preview(*state, path.c_str());
            SCOPED_TRACE(testing::Message() << "field at " << field.at << " = " << value);
            // Any status other than found must come with no bytes.
            if (preview.status != pelraw::PreviewStatus::found) {
                EXPECT_TRUE(preview.jpeg.empty());
                continue;
            }
            found++;
            // A found preview starts with FF D8, reaches its end marker, is no longer than the
            // file and appears in it as one run of bytes.
            ASSERT_GE(preview.jpeg.size(), 4u);
            EXPECT_LE(preview.jpeg.size(), file.size());
            EXPECT_EQ(preview.jpeg[0], 0xFF);
            EXPECT_EQ(preview.jpeg[1], 0xD8);
            EXPECT_TRUE(pelraw::jpeg_reaches_end_marker(preview.jpeg.data(), preview.jpeg.size()));
            EXPECT_TRUE(std::search(file.begin(), file.end(), preview.jpeg.begin(),
                                    preview.jpeg.end()) != file.end());
        }
    // The captured stderr is discarded; it only keeps the damage reports out of the test output.
    testing::internal::GetCapturedStderr();
    EXPECT_GT(found, 0);  // most fields leave the preview alone
}

// One state for several files: nothing of one file shows in the next, and each is closed.
TEST_F(PreviewTest, OneStateReadsFileAfterFileAndClosesEach) {
    // Orientation 8 here, a file with no orientation tag next and then a non-TIFF file, so
    // anything carried over between files would show.
    const std::string with = write("with.dng", dng_with_preview(preview_jpeg(), 8));
    const std::string without =
        write("without.dng", write_tiff({dng_picture(0)}, TiffOrder::little));
    const std::string text = write("notes.txt", Bytes{'x'});
    // Each file read alone with a fresh state gives the values the shared state must match.
    const pelraw::EmbeddedPreview alone[] = {read_preview(with), read_preview(without),
                                             read_preview(text)};
    auto state = std::make_unique<pelraw::DecodeState>();
    // Counted before the rounds; an equal count afterwards means every file opened was closed.
    const int descriptors = open_descriptors();
    for (int round = 0; round < 2; round++) {
        int i = 0;
        for (const std::string& path : {with, without, text}) {
            SCOPED_TRACE(path);
            const pelraw::EmbeddedPreview preview =
                pelraw::read_embedded_preview(*state, path.c_str());
            EXPECT_EQ(preview.status, alone[i].status);
            EXPECT_TRUE(preview.jpeg == alone[i].jpeg);
            EXPECT_EQ(preview.orientation, alone[i].orientation);
            EXPECT_EQ(preview.raw, alone[i].raw);
            // The state holds no open input stream after each read.
            EXPECT_EQ(state->input.stream, nullptr);
            i++;
        }
    }
    EXPECT_EQ(alone[0].orientation, 8);
    // The file without a tag reports 1, not the 8 from the file read before it.
    EXPECT_EQ(alone[1].orientation, 1);
    EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(PreviewTest, TwoFilesReadAtOnceGiveWhatEachGivesAlone) {
    const Bytes jpeg = preview_jpeg();
    JpegSpec small;
    small.width = 16, small.height = 12;
    const Bytes other = make_jpeg(small);
    const std::string first = write("first.dng", dng_with_preview(jpeg, 3));
    const std::string second = write("second.dng", dng_with_preview(other, 6));
    for (int round = 0; round < 4; round++) {
        pelraw::EmbeddedPreview a, b;
        // The second file is read on another thread while this thread reads the first, four times
        // each per round; read_preview gives each call a fresh state.
        std::thread beside([&] {
            for (int i = 0; i < 4; i++) b = read_preview(second);
        });
        for (int i = 0; i < 4; i++) a = read_preview(first);
        beside.join();
        EXPECT_TRUE(a.jpeg == jpeg) << "round " << round;
        EXPECT_EQ(a.orientation, 3);
        EXPECT_TRUE(b.jpeg == other) << "round " << round;
        EXPECT_EQ(b.orientation, 6);
    }
}

}  // namespace
