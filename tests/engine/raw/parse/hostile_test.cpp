// Crafted and damaged files: identification ends with what it could read, never a crash,
// a hang or an access outside a buffer (the sanitizers watch the last).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/raw/state/state.h"
#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/identify_bytes.h"
#include "tests/engine/fixtures/ljpeg_writer.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

// This is a 64 x 48 mosaic of 12-bit samples, uncompressed (259 = 1), whose strip is only 16
// bytes. The cases add or break one entry of it. The checks look for "Maker" or raw_width 64 to
// show it was still read.
TiffIfd small_raw() {
    TiffIfd ifd;
    ifd.ascii(271, "Maker")
        .longs(256, {64})
        .longs(257, {48})
        .shorts(258, {12})
        .shorts(259, {1})
        .strip(Bytes(16, 0));
    return ifd;
}

// The directory is taken by value, so the caller's copy is untouched. One entry is added with any
// type, count and value, which lets a case state counts and offsets that the typed helpers would
// not write.
Bytes with_entry(TiffIfd ifd, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    ifd.raw_entry(tag, type, count, value);
    return write_tiff({ifd}, TiffOrder::little);
}

// The value is written low byte first. at() throws if the four bytes run past the end, so a wrong
// position fails the test instead of writing outside the buffer.
void set_u32_le(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Private blocks whose directory's entries all lead back to the same block: each visit
// hands its directory slot back, so only the entry budget ends the walk.
Bytes hasselblad_ring() {
    // block = 8 + 18 because the first directory holds one entry (2 bytes of count, 12 of entry
    // and 4 of next pointer), so the block starts right after it.
    const uint32_t entries = 500, first = 8, block = first + 18;
    Bytes file{'I', 'I', 42, 0, 8, 0, 0, 0};
    // Each entry has tag 50459, type 7 and count 8, and its value is the offset it points at. A
    // zero next pointer ends each directory.
    auto directory = [&file](uint32_t count, uint32_t value) {
        put_u16(file, static_cast<uint16_t>(count), TiffOrder::little);
        for (uint32_t i = 0; i < count; i++) {
            put_u16(file, 50459, TiffOrder::little);
            put_u16(file, 7, TiffOrder::little);
            put_u32(file, 8, TiffOrder::little);
            put_u32(file, value, TiffOrder::little);
        }
        put_u32(file, 0, TiffOrder::little);
    };
    // The single entry of the top-level directory leads to the block.
    directory(1, block);
    // The block: its byte order, then where its directory lies, relative to the block.
    file.insert(file.end(), {'I', 'I', 0, 0});
    put_u32(file, 8, TiffOrder::little);
    // All 500 entries carry offset 0, measured from the block's start.
    directory(entries, 0);
    return file;
}

// An EXIF directory at the very end claiming 65535 entries.
Bytes exif_at_the_end() {
    // The first write only measures the file. The second write differs in one value but not in
    // size, so at is the offset just past its end, where the appended bytes begin.
    Bytes file = write_tiff({small_raw().raw_entry(34665, 4, 1, 0)}, TiffOrder::little);
    uint32_t at = static_cast<uint32_t>(file.size());
    file = write_tiff({small_raw().raw_entry(34665, 4, 1, at)}, TiffOrder::little);
    // 0xff 0xff, read little-endian, is the count 65535, and the two bytes after it are all the
    // file holds of the entries.
    file.insert(file.end(), {0xff, 0xff, 0x9a, 0x82});
    return file;
}

// An Imacon header naming a sensor of 65521 x 65522 sites: its megapixel count overflows 32 bits.
Bytes ixpress_of_huge_size() {
    // The sides go big-endian at 78 and 82: 65521 × 65522 = 4293066962 sites, which the check
    // expects reported as 4293 megapixels.
    Bytes header(78 + 24 + 52 + 12 + 116, 0);
    for (auto [at, value] : {std::pair<size_t, uint32_t>{78, 65521}, {82, 65522}})
        for (int i = 0; i < 4; i++) header[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    TiffIfd ifd0;
    ifd0.bytes(46275, Bytes(16, 0), 7).bytes(46279, header, 7);
    return write_tiff({ifd0}, TiffOrder::big);
}

// check may be nullptr; when present, it runs after the bounds that every case shares.
struct HostileCase {
    const char* name;
    std::function<Bytes()> make;
    std::function<void()> check;
};

class HostileInput : public testing::TestWithParam<HostileCase> {
protected:
    void SetUp() override { reset_engine(); }
};

// These bounds must hold for any input: no more directories than kMaxIfds, make and model under 64
// characters, and at most four colours.
TEST_P(HostileInput, IdentificationEnds) {
    identify_bytes(GetParam().make());
    EXPECT_LE(state.ifd_count, pelraw::kMaxIfds);
    EXPECT_LT(std::strlen(state.camera_make), 64u);
    EXPECT_LT(std::strlen(state.camera_model), 64u);
    EXPECT_LE(state.color_count, 4);
    if (GetParam().check) GetParam().check();
}

const HostileCase kHostileCases[] = {
    {"Empty", [] { return Bytes{}; }, [] { EXPECT_EQ(state.raw_image_count, 0u); }},
    {"OneByte", [] { return Bytes{'I'}; }, nullptr},
    {"IxpressOfHugeSize", ixpress_of_huge_size,
     [] { EXPECT_STREQ(state.camera_model, "Ixpress 4293-Mp"); }},
    {"TruncatedHeader",
     [] {
         // At five bytes, the first directory's offset is cut off after its first byte.
         return Bytes{'I', 'I', 42, 0, 8};
     },
     [] { EXPECT_EQ(state.raw_image_count, 0u); }},
    {"AbsurdEntryCount",
     [] {
         // Bytes 8 and 9 are the first directory's entry count. 0xffff claims far more entries
         // than the file holds, and the expected empty make shows that none of them is taken.
         Bytes file = write_tiff({small_raw()}, TiffOrder::little);
         file[8] = 0xff;
         file[9] = 0xff;
         return file;
     },
     [] { EXPECT_STREQ(state.camera_make, ""); }},
    {"IfdChainLoop",
     [] {
         Bytes file = write_tiff({small_raw()}, TiffOrder::little);
         // The next-directory pointer follows the count and entries, at 8 + 2 + 12 × count.
         // Setting it to 8 links the directory to itself, so only the kMaxIfds cap can end the
         // chain.
         set_u32_le(file, 8 + 2 + 12 * (file[8] | file[9] << 8), 8);  // next: itself
         return file;
     },
     [] { EXPECT_EQ(state.ifd_count, pelraw::kMaxIfds); }},
    {"SubIfdPointsAtItself",
     [] {
         // Tag 330 lists sub-directories, and its single offset 8 is the directory that holds it.
         Bytes file = write_tiff({small_raw().raw_entry(330, 4, 1, 8)}, TiffOrder::little);
         return file;
     },
     [] { EXPECT_EQ(state.ifd_count, pelraw::kMaxIfds); }},
    {"ManySubIfdOffsetsPastTheEnd",
     [] { return with_entry(small_raw(), 330, 4, 0xffffffff, 0x7fffffff); }, nullptr},
    {"StripOffsetPastTheEnd",
     [] { return with_entry(TiffIfd().ascii(271, "M"), 273, 4, 1, 0xfffffff0); }, nullptr},
    {"HugeCfaCount", [] { return with_entry(small_raw(), 33422, 1, 0xffffffff, 0x7fffffff); },
     nullptr},
    {"SixteenCfaColours",
     [] {
         // Sixteen distinct CFA colour indexes are given; the check expects color_count held to 4.
         TiffIfd ifd = small_raw();
         ifd.bytes(33422, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
         return write_tiff({ifd}, TiffOrder::little);
     },
     [] { EXPECT_EQ(state.color_count, 4); }},
    {"CfaColoursCountZero", [] { return with_entry(small_raw(), 50710, 1, 0, 0); }, nullptr},
    {"HugeBlackLevelCount", [] { return with_entry(small_raw(), 50714, 4, 0xffffffff, 16); },
     nullptr},
    {"ZeroBlackLevelCount", [] { return with_entry(small_raw(), 50714, 5, 0, 16); },
     [] { EXPECT_EQ(state.black_level, 0u); }},
    {"HugeLinearisationCount", [] { return with_entry(small_raw(), 50712, 3, 0xffffffff, 16); },
     nullptr},
    {"HugeSinarBlock", [] { return with_entry(small_raw(), 50454, 7, 0xfffffff0, 16); }, nullptr},
    {"ZeroPixelAspect",
     [] {
         // The second rational of 50718 is 0/1, and the aspect ratio must stay 1 rather than take
         // that zero.
         return write_tiff({small_raw().rationals(50718, {{1, 1}, {0, 1}})}, TiffOrder::little);
     },
     [] { EXPECT_EQ(state.pixel_aspect_ratio, 1); }},
    {"GarbageDate",
     [] {
         // Every date field is out of range; only the shared bounds are checked.
         return write_tiff({small_raw().ascii(306, "99999999999:99999999999:9 9:9:9")},
                           TiffOrder::little);
     },
     nullptr},
    {"SonyBlockLongerThanTheFile",
     [] {
         // Going by the case names, 29184 and 29185 give the block's offset and length: here an
         // offset of 100 and a length near 4 GiB.
         return write_tiff(
             {small_raw().longs(29184, {100}).longs(29185, {0xfffffff0}).longs(29217, {1})},
             TiffOrder::little);
     },
     nullptr},
    {"SonyBlockPastTheEnd",
     [] {
         // This time the length is a modest 64, but the offset 0x7ffffff0 lies far past the end.
         return write_tiff(
             {small_raw().longs(29184, {0x7ffffff0}).longs(29185, {64}).longs(29217, {1})},
             TiffOrder::little);
     },
     nullptr},
    {"HasselbladRing", hasselblad_ring, [] { EXPECT_EQ(state.white_level, 0xffffu); }},
    {"DslrA100QuirkInTheLastSlot",
     [] {
         TiffIfd inner;
         // The inner directory has width 3872, a sub-directory entry at offset 0, and height 2000.
         inner.longs(256, {3872}).raw_entry(330, 4, 1, 0).longs(257, {2000});
         TiffIfd outer;
         outer.ascii(272, "DSLR-A100");
         // Nine directories carrying the model text come first, then the inner one, which stands
         // tenth in the chain.
         std::vector<TiffIfd> chain(9, outer);
         chain.push_back(inner);
         return write_tiff(chain, TiffOrder::little);
     },
     nullptr},
    {"ExifWithAbsurdEntries", exif_at_the_end, [] { EXPECT_STREQ(state.camera_make, "Maker"); }},
    {"JpegSegmentLengthZero",
     [] { return Bytes{0xff, 0xd8, 0xff, 0xe0, 0, 0, 0xff, 0xe1, 0, 1, 0, 0}; },
     [] { EXPECT_EQ(state.raw_image_count, 0u); }},
    {"JpegFrameHeaderTruncated", [] { return Bytes{0xff, 0xd8, 0xff, 0xc0, 0, 17, 8}; }, nullptr},
    {"ExifJpegWithTruncatedSegment",
     [] {
         // Cut to 40 bytes, the file ends partway through the JPEG.
         Bytes file = with_exif(baseline_jpeg(16, 16), write_tiff({small_raw()}, TiffOrder::big));
         file.resize(40);
         return file;
     },
     nullptr},
    {"LosslessStripWithSizesFromItsHeader",
     [] {
         // The directory gives no sizes, so the expected values come from the stream's header.
         // 1000 columns of 2 components give width 2000, the rows give height 30, and TIFF
         // compression 7 is recorded as 6.
         LjpegImage image;
         image.rows = 30;
         image.columns = 1000;
         image.components = 2;
         image.samples.assign(30 * 1000 * 2, 100);
         TiffIfd ifd;
         ifd.ascii(271, "Maker").shorts(259, {7}).strip(write_ljpeg(image));
         return write_tiff({ifd}, TiffOrder::little);
     },
     [] {
         EXPECT_EQ(state.ifd_table[0].width, 2000);
         EXPECT_EQ(state.ifd_table[0].height, 30);
         EXPECT_EQ(state.ifd_table[0].compression, 6);
         EXPECT_EQ(state.ifd_table[0].samples, 2);
         EXPECT_EQ(state.raw_width, 2000);
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Inputs of 4 GiB and more: a block length of 0xFFFFFFFF is no longer above the file size,
// and its buffer (length + 1) must not wrap to nothing. The file is sparse: it costs no disk.
struct HugeFileCase {
    const char* name;
    TiffIfd ifd;
};

class HugeInput : public testing::TestWithParam<HugeFileCase> {
protected:
    void SetUp() override { reset_engine(); }
};

// The TIFF is written small and then extended by resize_file to 2^32 + 4096 bytes. identify_camera
// runs on a stream that the test opens and closes itself.
TEST_P(HugeInput, BlockLengthsNearFourGibibytesAreRefused) {
    TempDir dir;
    std::string path = dir.file("huge.tif");
    write_file(path, write_tiff({GetParam().ifd}, TiffOrder::little));
    std::filesystem::resize_file(path, (uintmax_t{1} << 32) + 4096);
    state.input_name = "huge.tif";
    state.input.stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(state.input.stream, nullptr);
    pelraw::identify_camera(state);
    std::fclose(state.input.stream);
    state.input.stream = nullptr;
    // (1 << 32) | 4096 is 4294971392, so the full size must survive in the 64-bit field.
    EXPECT_EQ(state.input.size, int64_t{1} << 32 | 4096);
    // The make and width from the small directory are still read after the block is refused.
    EXPECT_STREQ(state.camera_make, "Maker");
    EXPECT_EQ(state.raw_width, 64);
}

// In the first case, 50454 with type 7 claims 0xffffffff bytes at offset 16. In the second, the
// block pair claims the same length at offset 16.
INSTANTIATE_TEST_SUITE_P(
    Table, HugeInput,
    testing::Values(
        HugeFileCase{"SinarText", small_raw().raw_entry(50454, 7, 0xffffffff, 16)},
        HugeFileCase{"SonyPrivateBlock",
                     small_raw().longs(29184, {16}).longs(29185, {0xffffffff}).longs(29217, {1})}),
    [](const auto& info) { return std::string(info.param.name); });

// Headers claiming more than their file holds: refused before any picture buffer exists, with
// one message naming the input and exit status 1, and nothing written.
TiffIfd mosaic_dng(uint32_t width, uint32_t height, uint16_t compression, Bytes data) {
    // Tag 50706 marks the file as a DNG. The directory describes a 16-bit, single-sample mosaic
    // with a 2 x 2 CFA pattern, and the caller's bytes become its one strip.
    TiffIfd ifd;
    ifd.bytes(50706, {1, 1, 0, 0})
        .ascii(271, "Maker")
        .ascii(272, "Claim")
        .longs(256, {width})
        .longs(257, {height})
        .shorts(258, {16})
        .shorts(259, {compression})
        .shorts(277, {1})
        .bytes(33422, {0, 1, 1, 2});
    ifd.strip(std::move(data));
    return ifd;
}

// Whole data for 64 x 48 sites, whatever size the directory claims.
Bytes small_dng(uint32_t width, uint32_t height) {
    // The strip is 6144 bytes, that is 64 × 48 two-byte samples.
    return write_tiff({mosaic_dng(width, height, 1, Bytes(64 * 48 * 2, 0x10))}, TiffOrder::little);
}

Bytes small_dng_with_active_area(std::vector<uint32_t> area) {
    // Tag 50829 takes top, left, bottom, right, so {0, 0, 19201, 55302} is read back as an area
    // 55302 wide and 19201 high.
    return write_tiff({mosaic_dng(64, 48, 1, Bytes(64 * 48 * 2, 0x10)).longs(50829, area)},
                      TiffOrder::little);
}

// A raw directory of `side` x `side` and a preview directory of three samples a pixel.
Bytes with_preview(uint32_t side, uint32_t width, uint32_t height, uint16_t bits) {
    // bits sets the depth of each of the preview's three samples. The 16-byte strips hold far less
    // than either directory claims.
    TiffIfd raw;
    raw.ascii(271, "Maker").longs(256, {side}).longs(257, {side}).shorts(258, {16});
    raw.shorts(259, {1}).strip(Bytes(16, 0));
    TiffIfd preview;
    preview.longs(256, {width}).longs(257, {height}).shorts(258, {bits, bits, bits});
    preview.shorts(259, {1}).strip(Bytes(16, 0));
    return write_tiff({raw, preview}, TiffOrder::little);
}

// The options go between the program name and the path.
struct ClaimCase {
    const char* name;
    std::vector<std::string> options;
    std::function<Bytes()> make;
    const char* message;  // after "PATH: "
};

class RefusedClaims : public testing::TestWithParam<ClaimCase> {
protected:
    void SetUp() override { reset_engine(); }
};

// The run must fail with status 1, print exactly one stderr line naming the input, and leave the
// folder holding nothing but the input.
TEST_P(RefusedClaims, OneMessageStatusOneAndNothingWritten) {
    TempDir dir;
    const std::string path = dir.file("claim.dng");
    write_file(path, GetParam().make());
    std::vector<std::string> arguments = {"pelraw"};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    arguments.push_back(path);
    const EngineRun run = run_engine(arguments);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.err, path + ": " + GetParam().message + "\n");
    EXPECT_EQ(file_names(dir.path()), std::set<std::string>{"claim.dng"});
}

const std::vector<std::string> kDecode = {"-D", "-4"};

// StripOneRowShort gives 64 × 46 × 2 = 5888 bytes where 64 × 48 × 2 = 6144 are needed. The two
// preview cases differ only in depth: 8 bits is refused with a preview size message, 16 bits with
// an image size one.
const ClaimCase kClaimCases[] = {
    {"UncompressedSensorBeyondItsStrip", kDecode,
     [] { return write_tiff({mosaic_dng(16383, 16383, 1, Bytes(16, 0))}, TiffOrder::little); },
     "image size 16383x16383 needs more data than the file holds"},
    // Even all-zero differences take a bit a sample.
    {"LosslessJpegSensorBeyondItsStream", kDecode,
     [] {
         // Four bytes of stream stand against at least 16383 × 16383 = 268402689 bits, about 33.5
         // MB.
         return write_tiff({mosaic_dng(16383, 16383, 7, {0xff, 0xd8, 0xff, 0xc3})},
                           TiffOrder::little);
     },
     "image size 16383x16383 needs more data than the file holds"},
    {"StripOneRowShort", kDecode,
     [] { return write_tiff({mosaic_dng(64, 48, 1, Bytes(64 * 46 * 2, 0))}, TiffOrder::little); },
     "image size 64x48 needs more data than the file holds"},
    {"WidthBeyondSixteenBits", kDecode, [] { return small_dng(70000, 48); },
     "image side 70000 is outside 0 to 65535"},
    {"HeightOfTwoToTheThirtyOneLessOne", kDecode, [] { return small_dng(64, 0x7fffffff); },
     "image side 2147483647 is outside 0 to 65535"},
    // Sides worked out from the stated ones: a turned sensor's picture, an even-sized picture.
    {"TurnedSensorBeyondSixteenBits", kDecode,
     [] {
         // With tag 50711 = 2, the side in the message is worked out from both stated sides: each
         // is within 0 to 65535, yet the result, 72768, is not.
         return write_tiff(
             {mosaic_dng(65535, 40000, 1, Bytes(64 * 48 * 2, 0x10)).shorts(50711, {2})},
             TiffOrder::little);
     },
     "image side 72768 is outside 0 to 65535"},
    {"EvenWidthBeyondSixteenBits", kDecode,
     [] {
         // A width of 65535 rounded up to even gives the 65536 in the message.
         TiffIfd ifd;
         ifd.ascii(271, "Maker").longs(256, {65535}).longs(257, {30}).shorts(258, {8});
         ifd.shorts(259, {65000}).shorts(262, {6}).strip(Bytes(16, 0));
         return write_tiff({ifd}, TiffOrder::little);
     },
     "image side 65536 is outside 0 to 65535"},
    {"WidthBeyondSixteenBitsIdentified",
     {"-i"},
     [] { return small_dng(70000, 48); },
     "image side 70000 is outside 0 to 65535"},
    {"ActiveAreaBeyondTheSensor", kDecode,
     [] {
         return small_dng_with_active_area({0, 0, 19201, 55302});
     },
     "image area 55302x19201 at 0,0 lies outside the 64x48 sensor"},
    {"ActiveAreaOneRowBeyondTheSensor", kDecode,
     [] {
         // Bottom 49 on a 48-row sensor is one row too many.
         return small_dng_with_active_area({0, 0, 49, 64});
     },
     "image area 64x49 at 0,0 lies outside the 64x48 sensor"},
    {"ActiveAreaOneColumnBeyondTheSensor", kDecode,
     [] {
         // Right 65 on a 64-column sensor is one column too many.
         return small_dng_with_active_area({0, 0, 48, 65});
     },
     "image area 65x48 at 0,0 lies outside the 64x48 sensor"},
    {"ActiveAreaUpsideDown", kDecode,
     [] {
         // Top 40 lies below bottom 8, which gives a height of 8 − 40 = −32.
         return small_dng_with_active_area({40, 0, 8, 64});
     },
     "image side -32 is outside 0 to 65535"},
    {"PreviewConvertedBeyondItsData",
     {"-e"},
     [] { return with_preview(20000, 16000, 16000, 8); },
     "preview size 16000x16000 needs more data than the file holds"},
    {"PreviewDecodedBeyondItsData",
     {"-e"},
     [] { return with_preview(20000, 16000, 16000, 16); },
     "image size 16000x16000 needs more data than the file holds"},
    {"PreviewWidthBeyondSixteenBits",
     {"-e"},
     [] { return with_preview(65535, 70000, 10, 8); },
     "image side 70000 is outside 0 to 65535"},
};

INSTANTIATE_TEST_SUITE_P(Table, RefusedClaims, testing::ValuesIn(kClaimCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The largest active area there is: the whole sensor.
TEST(AcceptedClaim, AnActiveAreaFillingTheSensorIsDecoded) {
    // {0, 0, 48, 64} covers the whole sensor. The expected PGM is the 15-byte header followed by
    // 64 × 48 × 2 = 6144 bytes of samples.
    reset_engine();
    TempDir dir;
    const std::string path = dir.file("claim.dng");
    write_file(path, small_dng_with_active_area({0, 0, 48, 64}));
    const EngineRun run = run_engine({"pelraw", "-D", "-4", path});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.err, "");
    const Bytes written = read_file(dir.file("claim.pgm"));
    const std::string header = "P5\n64 48\n65535\n";
    ASSERT_EQ(written.size(), header.size() + 64 * 48 * 2);
    EXPECT_EQ(std::string(written.begin(), written.begin() + header.size()), header);
}

// The refused first input writes nothing, while the second is still decoded into next.pgm.
TEST(RefusedClaim, TheRunGoesOnWithTheNextInput) {
    reset_engine();
    TempDir dir;
    const std::string claim = dir.file("claim.dng"), next = dir.file("next.dng");
    write_file(claim, small_dng(70000, 48));
    write_file(next, small_dng(64, 48));
    const EngineRun run = run_engine({"pelraw", "-D", "-4", claim, next});
    EXPECT_EQ(run.result, 1) << "a refused input fails the run, wherever it stands";
    EXPECT_EQ(run.err, claim + ": image side 70000 is outside 0 to 65535\n");
    EXPECT_EQ(file_names(dir.path()), (std::set<std::string>{"claim.dng", "next.dng", "next.pgm"}));
}

// The report of a refused file shows no size the header did not give: a side beyond what is
// kept is never printed as 65535.
TEST(RefusedClaim, TheReportShowsNoClampedSize) {
    // The report is still printed and still counts one raw image, but the number 65535 must not
    // appear in it.
    reset_engine();
    TempDir dir;
    const std::string claim = dir.file("claim.dng");
    write_file(claim, small_dng(70000, 100));
    const EngineRun run = run_engine({"pelraw", "-i", "-v", claim});
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.out.find("65535"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Number of raw images: 1\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, claim + ": image side 70000 is outside 0 to 65535\n");
}

}  // namespace
