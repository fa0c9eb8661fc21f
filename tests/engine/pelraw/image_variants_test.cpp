// HEIF, TIFF, PNG and WebP inputs in a folder run: outputs named and sized as a JPEG's, the
// decoder chosen by content, metadata carried, the outcome saying which image of several was
// taken, a damaged file failing alone, rows averaged as they are decoded exactly as the whole
// picture, and a kept output costing only the header's read.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/picture.h"
#include "engine/jpeg/io.h"
#include "engine/jpeg/metadata.h"
#include "engine/tiff/tags.h"
#include "engine/report/host.h"
#include "tests/common/test_files.h"
#include "tests/engine/fixtures/image_files.h"
#include "tests/engine/fixtures/jpeg_maker.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/pelraw/outcome_host.h"
#include "tests/engine/pelraw/hosted_run.h"

using namespace pelmora_test;

namespace {

class ImageVariants : public HostedRun<> {
protected:
    EngineRun convert(const std::string& width) {
        return run_engine({"pelraw", "-i", "-F", "-Q", "90", "-O", "rgb", "-R", width, "-L",
                           dir_.path().string()});
    }
    std::string path(const std::string& name) const { return dir_.file(name); }

    TempDir dir_;
};

struct Segment {
    int marker;
    Bytes payload;
};

std::vector<Segment> header_segments(const Bytes& jpeg) {
    std::vector<Segment> segments;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) break;
        segments.push_back(
            {jpeg[at + 1], Bytes(jpeg.begin() + at + 4, jpeg.begin() + at + 2 + length)});
        at += 2 + length;
    }
    return segments;
}

bool starts_with(const Bytes& payload, const std::string& prefix) {
    return payload.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), payload.begin());
}

TEST_F(ImageVariants, EachFormatIsConvertedLikeAJpegWhateverItsName) {
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>Quay</x:xmpmeta>";
    write_file(path("a.png"), png_file(flat_image(40, 20, {10, 200, 30, 255})));
    write_file(path("b.tif"),
               tiff_file({photo_image(40, 30, 16), photo_image(8, 8, 16), photo_image(8, 8, 16)}));
    write_file(path("c.webp"),
               webp_file({flat_image(40, 20, {200, 0, 0}), flat_image(40, 20, {0, 0, 200})}));
    write_file(path("d.heic"),
               heif_file(photo_image(64, 32), {.orientation = 6, .nclx_primaries = 12},
                         {exif_tiff(6), Bytes(packet.begin(), packet.end()), {}}));
    write_file(path("e.jpg"), png_file(photo_image(40, 20)));  // a PNG named as a JPEG
    write_file(path("f.jpg"), add_exif_segment(make_jpeg({40, 20}), {"Pelcam", "P1", 40, 20}));
    write_file(path("notes.txt"), std::string("no picture"));

    EngineRun run = convert("20");
    EXPECT_EQ(run.result, 0) << run.err;
    struct Expected {
        const char* input;
        const char* output;
        int width, height;
        const char* remark;
    };
    const Expected expected[] = {
        {"a.png", "a_res20.jpg", 20, 10, ""},
        {"b.tif", "b_res20.jpg", 20, 16, "page 1 of 3"},  // 15 rounded up to even
        {"c.webp", "c_res20.jpg", 20, 10, "frame 1 of 2"},
        {"d.heic", "d_res20.jpg", 20, 40, ""},  // turned by its irot box
        {"e.jpg", "e_res20.jpg", 20, 10, ""},
        {"f.jpg", "f_res20.jpg", 20, 10, ""},
    };
    for (const Expected& e : expected) {
        const pelraw::InputOutcome outcome = host_.of(e.input);
        EXPECT_EQ(outcome.kind, pelraw::OutcomeKind::written) << e.input << ": " << outcome.reason;
        EXPECT_EQ(outcome.reason, e.remark) << e.input;
        const DecodedJpeg output = decode_jpeg_file(path(e.output));
        ASSERT_TRUE(output.ok) << e.output;
        EXPECT_EQ(output.width, e.width) << e.output;
        EXPECT_EQ(output.height, e.height) << e.output;
    }
    EXPECT_EQ(host_.of("notes.txt").reason, "not a JPEG");
    // The PNG is green over nothing: no transparency to show; the animation's first frame red.
    const DecodedJpeg green = decode_jpeg_file(path("a_res20.jpg"));
    EXPECT_NEAR(green.rgb[1], 200, 4);
    const DecodedJpeg red = decode_jpeg_file(path("c_res20.jpg"));
    EXPECT_NEAR(red.rgb[0], 200, 4);
    EXPECT_NEAR(red.rgb[2], 0, 4);

    // The HEIF output: EXIF upright (its pixels are), the XMP, the Display P3 profile.
    bool exif = false, xmp = false, icc = false;
    for (const Segment& s : header_segments(read_file(path("d_res20.jpg")))) {
        if (s.marker == 0xE1 && starts_with(s.payload, std::string("Exif\0\0", 6))) {
            exif = true;
            EXPECT_EQ(pelraw::exif_orientation_of(s.payload), 1u);
        }
        if (s.marker == 0xE1 && starts_with(s.payload, "http://ns.adobe.com/xap/1.0/"))
            xmp = std::string(s.payload.begin(), s.payload.end()).find("Quay") != std::string::npos;
        if (s.marker == 0xE2 && starts_with(s.payload, "ICC_PROFILE")) icc = true;
    }
    EXPECT_TRUE(exif);
    EXPECT_TRUE(xmp);
    EXPECT_TRUE(icc);
}

// --- a TIFF's own tags as its output's EXIF

struct ExifField {
    unsigned type = 0;
    std::vector<uint64_t> values;  // rationals as numerator, denominator
    std::string text;              // of an ASCII field, without its NUL
};

// The EXIF payload of a JPEG output, read in its own byte order: fields by (directory, tag),
// directory 0 IFD0, 1 EXIF, 2 GPS.
struct ExifRead {
    bool found = false, little = false;
    std::map<std::pair<int, unsigned>, ExifField> fields;
    const ExifField* at(int directory, unsigned tag) const {
        auto it = fields.find({directory, tag});
        return it == fields.end() ? nullptr : &it->second;
    }
};

ExifRead read_output_exif(const std::string& jpeg_path) {
    ExifRead read;
    for (const Segment& s : header_segments(read_file(jpeg_path))) {
        if (s.marker != 0xE1 || !starts_with(s.payload, std::string("Exif\0\0", 6))) continue;
        const Bytes tiff(s.payload.begin() + 6, s.payload.end());
        const pelraw::tiff::ByteOrder order{tiff.at(0) == 'I'};
        read.found = true;
        read.little = order.little;
        auto u16 = [&](size_t at) { return order.get16(&tiff.at(at + 1) - 1); };
        auto u32 = [&](size_t at) { return order.get32(&tiff.at(at + 3) - 3); };
        std::vector<std::pair<int, uint32_t>> directories = {{0, u32(4)}};
        for (size_t d = 0; d < directories.size(); d++) {
            const auto [kind, ifd] = directories[d];
            for (unsigned i = 0; i < u16(ifd); i++) {
                const size_t entry = ifd + 2 + 12 * i;
                ExifField field;
                field.type = u16(entry + 2);
                const uint32_t count = u32(entry + 4);
                const size_t unit =
                    field.type == 5 || field.type == 10 ? 4 : pelraw::tiff::type_size(field.type);
                const size_t units = count * (field.type == 5 || field.type == 10 ? 2 : 1);
                const size_t start = unit * units <= 4 ? entry + 8 : u32(entry + 8);
                for (size_t k = 0; k < units; k++)
                    field.values.push_back(unit == 1   ? tiff.at(start + k)
                                           : unit == 2 ? u16(start + 2 * k)
                                                       : u32(start + 4 * k));
                if (field.type == 2)
                    field.text =
                        std::string(tiff.begin() + start, tiff.begin() + start + count - 1);
                const unsigned tag = u16(entry);
                if (kind == 0 && tag == pelraw::tiff::kExifPointer)
                    directories.push_back({1, u32(entry + 8)});
                if (kind == 0 && tag == pelraw::tiff::kGpsPointer)
                    directories.push_back({2, u32(entry + 8)});
                read.fields[{kind, tag}] = field;
            }
        }
    }
    return read;
}

// A TIFF's description, EXIF and GPS directories travel to its outputs, in its byte order,
// with the output's size and orientation 1 (its pixels were turned: 64 x 32 shown as 32 x 64);
// its structure tags do not. A TIFF with no such tags, even one with an orientation, gets none.
TEST_F(ImageVariants, ATiffsOwnTagsBecomeItsOutputsExif) {
    write_file(path("little.tif"), tiff_photo_file(photo_image(64, 32)));
    write_file(path("big.tif"), tiff_photo_file(photo_image(64, 32), {.big_endian = true}));
    write_file(path("plain.tif"), tiff_file({photo_image(64, 32)}));
    write_file(path("turned.tif"), tiff_file({photo_image(64, 32)}, {}, 1, 6));
    EngineRun run = convert("20");
    ASSERT_EQ(run.result, 0) << run.err;

    using namespace pelraw::tiff;
    using Values = std::vector<uint64_t>;
    for (const char* name : {"little", "big"}) {
        const std::string output = path(std::string(name) + "_res20.jpg");
        const DecodedJpeg jpeg = decode_jpeg_file(output);
        ASSERT_TRUE(jpeg.ok) << name;
        EXPECT_EQ(jpeg.width, 20) << name;
        EXPECT_EQ(jpeg.height, 40) << name;
        const ExifRead exif = read_output_exif(output);
        ASSERT_TRUE(exif.found) << name;
        EXPECT_EQ(exif.little, std::string(name) == "little");
        struct Text {
            int directory;
            uint16_t tag;
            const char* text;
        };
        const Text texts[] = {
            {0, kMake, "Pelcam"},
            {0, kModel, "P7 Mark II"},
            {0, kDateTime, "2024:05:06 07:08:10"},
            {1, kDateTimeOriginal, "2024:05:06 07:08:09"},
            {2, kGpsLatitudeRef, "N"},
        };
        for (const Text& t : texts) {
            const ExifField* field = exif.at(t.directory, t.tag);
            ASSERT_NE(field, nullptr) << name << " " << t.tag;
            EXPECT_EQ(field->type, 2u) << name << " " << t.tag;
            EXPECT_EQ(field->text, t.text) << name;
        }
        struct Number {
            int directory;
            uint16_t tag;
            unsigned type;
            Values values;
        };
        const Number numbers[] = {
            {0, kOrientation, 3, {1}},           {1, kExposureTime, 5, {1, 125}},
            {1, kFNumber, 5, {28, 10}},          {1, kPhotographicSensitivity, 3, {200}},
            {1, kPixelXDimension, 4, {20}},      {1, kPixelYDimension, 4, {40}},
            {2, kGpsVersionId, 1, {2, 3, 0, 0}}, {2, kGpsLatitude, 5, {51, 1, 30, 1, 1234, 100}},
            {2, kGpsAltitudeRef, 1, {0}},        {2, kGpsAltitude, 5, {85, 10}},
        };
        for (const Number& n : numbers) {
            const ExifField* field = exif.at(n.directory, n.tag);
            ASSERT_NE(field, nullptr) << name << " " << n.tag;
            EXPECT_EQ(field->type, n.type) << name << " " << n.tag;
            EXPECT_EQ(field->values, n.values) << name << " " << n.tag;
        }
        for (uint16_t structure : {kImageWidth, kImageLength, kBitsPerSample, kCompression,
                                   kPhotometricInterpretation, kStripOffsets, kSamplesPerPixel,
                                   kRowsPerStrip, kStripByteCounts, kPlanarConfiguration})
            EXPECT_EQ(exif.at(0, structure), nullptr) << name << " " << structure;
    }
    for (const char* name : {"plain", "turned"}) {
        EXPECT_FALSE(read_output_exif(path(std::string(name) + "_res20.jpg")).found) << name;
        EXPECT_TRUE(decode_jpeg_file(path(std::string(name) + "_res20.jpg")).ok) << name;
    }
}

TEST_F(ImageVariants, ADamagedFileFailsAloneAndTheRunGoesOn) {
    const Bytes whole = png_file(photo_image(40, 20));
    write_file(path("a.png"), whole);
    write_file(path("b.png"), Bytes(whole.begin(), whole.begin() + whole.size() / 2));
    Bytes lying = whole;
    for (size_t side : {16, 20}) lying[side + 2] = 0xEA, lying[side + 3] = 0x60;  // 60000
    write_file(path("c.png"), lying);
    write_file(path("d.webp"), webp_file({photo_image(40, 20)}));

    EngineRun run = convert("20");
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(host_.of("a.png").kind, pelraw::OutcomeKind::written);
    EXPECT_EQ(host_.of("d.webp").kind, pelraw::OutcomeKind::written);
    const pelraw::InputOutcome cut = host_.of("b.png");
    EXPECT_TRUE(cut.failed);
    EXPECT_EQ(cut.reason.rfind("truncated or corrupt: ", 0), 0u) << cut.reason;
    const pelraw::InputOutcome refused = host_.of("c.png");
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(refused.reason,
              "size refused: image size 60000x60000 needs more data than the file holds");
    bool said = false;
    for (const auto& [input, text] : host_.errors)
        said |= text.find("c.png: image size 60000x60000 needs more data than the file holds") !=
                std::string::npos;
    EXPECT_TRUE(said);
    EXPECT_FALSE(std::filesystem::exists(path("b_res20.jpg")));
    EXPECT_FALSE(std::filesystem::exists(path("c_res20.jpg")));
}

// A tiled 8-bit RGB TIFF of `image`, written here by libtiff, the right and bottom tiles partly
// outside the picture.
void write_tiled_tiff(const std::string& path, const TestImage& image, int tile,
                      uint16_t compression) {
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff(TIFFOpen(path.c_str(), "w"), TIFFClose);
    ASSERT_TRUE(tiff);
    TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff.get(), TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(tiff.get(), TIFFTAG_TILELENGTH, tile);
    TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, compression);
    std::vector<uint8_t> block(size_t(tile) * tile * 3);
    for (int ty = 0; ty < image.height; ty += tile)
        for (int tx = 0; tx < image.width; tx += tile) {
            std::fill(block.begin(), block.end(), 0);
            for (int y = ty; y < std::min(ty + tile, image.height); y++)
                for (int x = tx; x < std::min(tx + tile, image.width); x++)
                    for (int c = 0; c < 3; c++)
                        block[(size_t(y - ty) * tile + (x - tx)) * 3 + c] =
                            static_cast<uint8_t>(image.at(x, y, c));
            const uint32_t index = TIFFComputeTile(tiff.get(), tx, ty, 0, 0);
            ASSERT_GT(TIFFWriteEncodedTile(tiff.get(), index, block.data(), tmsize_t(block.size())),
                      0);
        }
}

// The samples as a picture (16-bit ones at a unit of 257) averaged whole to `width` wide, the
// height from the aspect ratio rounded up to even, then coded as the run codes its outputs.
DecodedJpeg averaged_whole(const TestImage& image, int width, const std::string& path) {
    const bool deep = image.bits == 16;
    pelraw::Picture source, out;
    EXPECT_GT(pelraw::create_picture(&source, deep ? pelraw::kFormatRgb16 : pelraw::kFormatRgb,
                                     image.width, image.height, 0),
              0);
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++)
            for (int c = 0; c < 3; c++) {
                uint8_t* row = source.plane[0] + y * source.stride[0];
                if (deep)
                    reinterpret_cast<uint16_t*>(row)[3 * x + c] = image.at(x, y, c);
                else
                    row[3 * x + c] = static_cast<uint8_t>(image.at(x, y, c));
            }
    int height = width * image.height / image.width;
    height += height & 1;
    EXPECT_GT(pelraw::create_picture(&out, pelraw::kFormatRgb, width, height, 0), 0);
    EXPECT_EQ(pelraw::resample_picture(&source, &out), 1);
    EXPECT_EQ(pelraw::write_rgb_jpeg(path.c_str(), out.plane[0], out.stride[0], width, height, 90),
              1);
    return decode_jpeg_file(path);
}

// Rows averaged into the outputs as the decoder reads them give what the whole picture
// averaged gives: a 16-bit TIFF of many strips (read row by row), one stored turned (held
// whole to be turned), tiled ones, deflated and uncompressed (a band of tiles at a time), and
// a PNG, against the average of their samples computed here.
TEST_F(ImageVariants, RowsAveragedAsTheyComeEqualTheWholePictureAveraged) {
    const TestImage deep = photo_image(45, 31, 16), plain = photo_image(53, 37);
    write_file(path("strips.tif"), tiff_file({deep}, {}, 8));  // four rows a strip
    write_file(path("deep.png"), png_file(deep));
    write_tiled_tiff(path("tiles.tif"), plain, 16, COMPRESSION_ADOBE_DEFLATE);
    write_tiled_tiff(path("plain_tiles.tif"), plain, 16, COMPRESSION_NONE);
    // Stored a quarter turn back, shown turned clockwise (orientation 6): its top row is the
    // shown picture's right column.
    TestImage turned{deep.height, deep.width, 3, 16, {}};
    for (int y = 0; y < turned.height; y++)
        for (int x = 0; x < turned.width; x++)
            for (int c = 0; c < 3; c++) turned.samples.push_back(deep.at(deep.width - 1 - y, x, c));
    write_file(path("turned.tif"), tiff_file({turned}, {}, 1, 6));

    EngineRun run = convert("20");
    ASSERT_EQ(run.result, 0) << run.err;
    const struct {
        const char* output;
        const TestImage& image;
    } cases[] = {{"strips_res20.jpg", deep},
                 {"deep_res20.jpg", deep},
                 {"tiles_res20.jpg", plain},
                 {"plain_tiles_res20.jpg", plain},
                 {"turned_res20.jpg", deep}};
    for (const auto& c : cases) {
        const DecodedJpeg output = decode_jpeg_file(path(c.output));
        const DecodedJpeg expected = averaged_whole(c.image, 20, dir_.file("expected.jpg"));
        ASSERT_TRUE(output.ok && expected.ok) << c.output;
        EXPECT_EQ(output.width, expected.width) << c.output;
        EXPECT_EQ(output.height, expected.height) << c.output;
        EXPECT_EQ(output.rgb, expected.rgb) << c.output;
    }
}

// Garbage where the pixel data should be, after a valid header.
Bytes with_garbage_after(Bytes bytes, size_t from, size_t to) {
    for (size_t i = from; i < to && i < bytes.size(); i++)
        bytes[i] = static_cast<uint8_t>(0x5A ^ i);
    return bytes;
}

// `bytes` then `size` bytes more: as a free box in a HEIF file, else as trailing bytes.
Bytes padded(Bytes bytes, size_t size, bool box) {
    const size_t at = bytes.size();
    bytes.resize(at + size, 0x33);
    if (box) {
        for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
        std::memcpy(&bytes[at + 4], "free", 4);
    }
    return bytes;
}

// Bytes this process has read from files so far, by any of its threads.
uint64_t bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// A rerun whose output exists and is kept reads the header alone: pixel data that does not
// decode is never reached, and of files of 8 MB little more than their headers is read.
// Without the output, the damaged ones are reported and the sound one written.
TEST_F(ImageVariants, AKeptOutputCostsOnlyTheHeadersRead) {
    constexpr size_t kPadding = size_t{8} << 20;
    const Bytes png = png_file(photo_image(40, 20));
    const Bytes tiff = tiff_file({photo_image(40, 20)}, {}, 8);  // deflate strips, then the IFD
    uint32_t ifd = 0;
    std::memcpy(&ifd, &tiff[4], 4);
    const Bytes webp = webp_file({photo_image(40, 20)});
    const struct {
        const char* input;
        const char* output;
        Bytes bytes;
        bool damaged;
    } cases[] = {
        {"a.png", "a_res20.jpg", padded(with_garbage_after(png, 33, png.size()), kPadding, false),
         true},  // garbage after IHDR
        {"b.tif", "b_res20.jpg", padded(with_garbage_after(tiff, 8, ifd), kPadding, false), true},
        {"c.webp", "c_res20.jpg",
         padded(with_garbage_after(webp, 64, webp.size()), kPadding, false), true},
        {"d.heic", "d_res20.jpg", padded(heif_file(photo_image(64, 32)), kPadding, true), false},
    };
    for (const auto& c : cases) {
        write_file(path(c.input), c.bytes);
        write_file(path(c.output), std::string("earlier"));
    }
    const uint64_t before = bytes_read_so_far();
    EngineRun kept = convert("20");
    const uint64_t read = bytes_read_so_far() - before;
    EXPECT_EQ(kept.result, 0) << kept.err;
    EXPECT_LT(read, kPadding / 8);
    for (const auto& c : cases) {
        EXPECT_EQ(host_.of(c.input).kind, pelraw::OutcomeKind::kept) << c.input;
        EXPECT_FALSE(host_.of(c.input).failed) << c.input << ": " << host_.of(c.input).reason;
        EXPECT_EQ(read_file(path(c.output)), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
        std::filesystem::remove(path(c.output));
    }
    EngineRun made = convert("20");
    EXPECT_EQ(made.result, 1);
    for (const auto& c : cases) {
        const pelraw::InputOutcome outcome = host_.of(c.input);
        EXPECT_EQ(outcome.failed, c.damaged) << c.input;
        EXPECT_EQ(std::filesystem::exists(path(c.output)), !c.damaged) << c.output;
        if (c.damaged)
            EXPECT_EQ(outcome.reason.rfind("truncated or corrupt: ", 0), 0u)
                << c.input << ": " << outcome.reason;
    }
}

}  // namespace
