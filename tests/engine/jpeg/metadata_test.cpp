// Resized photos carry their source's EXIF (with the output's size), XMP and ICC profile.
#include "engine/jpeg/metadata.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/report/host.h"
#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/jpeg_maker.h"
#include "tests/engine/fixtures/tiff_writer.h"

using namespace pelmora_test;

namespace {

constexpr uint16_t kOrientation = 0x112;

// ---------------------------------------------------------------------------------------------
// A reader of what the tests wrote and the engine produced, independent of the engine's code.

struct Segment {
    // Marker byte after the 0xFF, for example 0xE1 or 0xDA.
    int marker;
    // Segment bytes after the 2-byte length field.
    Bytes payload;
};

// The marker segments before the first scan, in file order.
std::vector<Segment> header_segments(const Bytes& jpeg) {
    // Starts at 2 to skip SOI. The walk stops at any byte that is not 0xFF, at a length below 2,
    // or at a segment running past the end.
    std::vector<Segment> segments;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        int marker = jpeg[at + 1];
        // The big-endian length counts its own 2 bytes. For example, FF E1 00 08 is followed by a
        // 6-byte payload, and the next marker is 10 bytes on.
        size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) break;
        segments.push_back({marker, Bytes(jpeg.begin() + at + 4, jpeg.begin() + at + 2 + length)});
        // The scan segment is kept but ends the walk, because entropy-coded data follows it rather
        // than segments.
        if (marker == 0xDA) break;
        at += 2 + length;
    }
    return segments;
}

bool has_prefix(const Bytes& data, const std::string& prefix) {
    return data.size() >= prefix.size() &&
           std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

// Count-1 SHORT/LONG values of one directory of a TIFF held in memory, and its link.
struct Directory {
    // Tag to value, kept only for type 3 (SHORT) and type 4 (LONG). The count field is ignored, so
    // only the first value is read.
    std::map<uint16_t, uint32_t> values;
    uint32_t next = 0;
};

Directory read_directory(const Bytes& tiff, uint32_t offset) {
    // Byte order comes from the first header byte: "II" is little-endian and anything else is read
    // as big-endian.
    bool little = tiff[0] == 'I';
    auto u16 = [&](size_t at) {
        return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
    };
    auto u32 = [&](size_t at) {
        return little ? uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16
                      : uint32_t(u16(at)) << 16 | uint32_t(u16(at + 2));
    };
    Directory directory;
    unsigned count = u16(offset);
    for (unsigned i = 0; i < count; i++) {
        // Entries are 12 bytes: tag, type, count, then a 4-byte value or offset at +8.
        size_t entry = offset + 2 + 12 * i;
        unsigned type = u16(entry + 2);
        if (type == 3) directory.values[u16(entry)] = u16(entry + 8);
        if (type == 4) directory.values[u16(entry)] = u32(entry + 8);
    }
    // The offset of the next directory follows the entries. 0 ends the chain.
    directory.next = u32(offset + 2 + 12 * count);
    return directory;
}

struct ExifView {
    Directory first, exif, thumbnail;
    bool has_thumbnail = false;
};

ExifView read_exif(const Bytes& payload) {
    // Drops the 6-byte "Exif\0\0" signature, so offsets are relative to the TIFF header.
    Bytes tiff(payload.begin() + 6, payload.end());
    bool little = tiff[0] == 'I';
    // The offset of the first directory is the 32-bit value at bytes 4 to 7 of the TIFF header.
    uint32_t first = little ? tiff[4] | tiff[5] << 8 | tiff[6] << 16 | uint32_t(tiff[7]) << 24
                            : uint32_t(tiff[4]) << 24 | tiff[5] << 16 | tiff[6] << 8 | tiff[7];
    ExifView view;
    view.first = read_directory(tiff, first);
    // Tag 0x8769 points to the EXIF sub-directory. at() throws if it is absent, which fails the
    // test.
    view.exif = read_directory(tiff, view.first.values.at(0x8769));
    // A non-zero link from the first directory is taken as the thumbnail directory.
    if (view.first.next) {
        view.thumbnail = read_directory(tiff, view.first.next);
        view.has_thumbnail = true;
    }
    return view;
}

// ---------------------------------------------------------------------------------------------
// Sources

struct ExifSource {
    TiffOrder order = TiffOrder::little;
    int orientation = 1;
    // LONG sizes make each size value 4 bytes wide in the TIFF, exercising the second value width.
    bool long_sizes = false;  // sizes as LONG instead of SHORT
    // 0 means no second directory and no thumbnail data.
    size_t thumbnail_bytes = 0;
};

// Builds a TIFF in which the first directory and the EXIF sub-directory both carry width and
// height, plus text tags, orientation, a GPS sub-directory and an optional thumbnail.
Bytes exif_tiff(const ExifSource& source, uint32_t width, uint32_t height) {
    TiffIfd exif;
    exif.rationals(33434, {{1, 250}});
    TiffIfd gps;
    gps.bytes(0, {2, 3, 0, 0}).ascii(1, "N");
    TiffIfd first;
    if (source.long_sizes) {
        first.longs(0x100, {width}).longs(0x101, {height});
        exif.longs(0xA002, {width}).longs(0xA003, {height});
    } else {
        first.shorts(0x100, {uint16_t(width)}).shorts(0x101, {uint16_t(height)});
        exif.shorts(0xA002, {uint16_t(width)}).shorts(0xA003, {uint16_t(height)});
    }
    first.ascii(0x10F, "Pelcam")
        .ascii(0x110, "Model 1")
        .shorts(kOrientation, {uint16_t(source.orientation)})
        .ascii(0x132, "2026:12:13 10:00:00")
        .sub_ifds(0x8769, {exif})
        .sub_ifds(0x8825, {gps});
    std::vector<TiffIfd> chain = {first};
    // The thumbnail directory carries compression 6 with an offset (0x201) and a length (0x202)
    // pointing at thumbnail_bytes bytes of 0x5A.
    if (source.thumbnail_bytes) {
        Bytes thumbnail(source.thumbnail_bytes, 0x5A);
        TiffIfd second;
        second.shorts(0x103, {6})
            .offset_to(0x201, thumbnail)
            .longs(0x202, {uint32_t(thumbnail.size())});
        chain.push_back(second);
    }
    return write_tiff(chain, source.order);
}

Bytes exif_payload(const Bytes& tiff) {
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    return payload;
}

// Inserts a segment right after SOI (so after it, earlier insertions follow).
Bytes insert_segment(const Bytes& jpeg, int marker, const Bytes& payload) {
    // Copies SOI, then the new segment, then the rest of the file, including any segments inserted
    // earlier.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    // The length field counts its own 2 bytes. A 3014-byte ICC chunk gives 3016, written as 0x0B
    // 0xC8.
    size_t length = payload.size() + 2;
    out.insert(out.end(), {0xFF, uint8_t(marker), uint8_t(length >> 8), uint8_t(length)});
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

Bytes icc_chunk(int sequence, int count, size_t bytes) {
    // The 12 bytes include the terminating zero of "ICC_PROFILE".
    std::string signature("ICC_PROFILE", 12);
    Bytes chunk(signature.begin(), signature.end());
    // The 1-based chunk number, then the total number of chunks.
    chunk.push_back(uint8_t(sequence));
    chunk.push_back(uint8_t(count));
    // The body depends on the sequence number, so the chunks differ and a reordering would fail
    // the comparison.
    for (size_t i = 0; i < bytes; i++) chunk.push_back(uint8_t(i * 7 + sequence));
    return chunk;
}

Bytes xmp_packet() {
    // The 29-byte signature keeps its terminating zero ahead of the XML packet.
    std::string text = std::string("http://ns.adobe.com/xap/1.0/", 29) +
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
    return Bytes(text.begin(), text.end());
}

// ---------------------------------------------------------------------------------------------
// exif_for_output on its own

TEST(ExifForOutput, SizesFollowTheOutputAndNothingElseChanges) {
    for (TiffOrder order : {TiffOrder::little, TiffOrder::big}) {
        for (bool long_sizes : {false, true}) {
            for (int orientation : {1, 3, 6, 8}) {
                ExifSource source{order, orientation, long_sizes, 300};
                Bytes payload = exif_payload(exif_tiff(source, 4000, 3000));
                // Resizes the sizes from 4000x3000 to 1200x900 while keeping the payload's length.
                Bytes result = pelraw::exif_for_output(payload, 1200, 900);
                ASSERT_EQ(result.size(), payload.size());
                ExifView view = read_exif(result);
                EXPECT_EQ(view.first.values.at(0x100), 1200u);
                EXPECT_EQ(view.first.values.at(0x101), 900u);
                EXPECT_EQ(view.exif.values.at(0xA002), 1200u);
                EXPECT_EQ(view.exif.values.at(0xA003), 900u);
                EXPECT_EQ(view.first.values.at(kOrientation), uint32_t(orientation));
                EXPECT_TRUE(view.has_thumbnail);
                // Only the four size values differ from the source.
                size_t changed = 0;
                for (size_t i = 0; i < payload.size(); i++) changed += payload[i] != result[i];
                // Each size changes in both low bytes: 0x0FA0 becomes 0x04B0 and 0x0BB8 becomes
                // 0x0384. That makes 8 changed bytes in every case, and the 4 to 12 range brackets
                // it.
                EXPECT_GE(changed, 4u);
                EXPECT_LE(changed, 12u);
            }
        }
    }
}

TEST(ExifForOutput, AThumbnailThatWouldNotFitASegmentIsLeftOut) {
    // A 70000-byte thumbnail cannot fit one segment, so the source payload is over the limit
    // before the call.
    ExifSource source{TiffOrder::big, 6, false, 70000};
    Bytes payload = exif_payload(exif_tiff(source, 4000, 3000));
    ASSERT_GT(payload.size(), pelraw::kMaxSegmentPayload);
    Bytes result = pelraw::exif_for_output(payload, 640, 480);
    ASSERT_FALSE(result.empty());
    // The result fits because the thumbnail is dropped, while orientation and the new sizes are
    // kept.
    EXPECT_LE(result.size(), pelraw::kMaxSegmentPayload);
    ExifView view = read_exif(result);
    EXPECT_FALSE(view.has_thumbnail);
    EXPECT_EQ(view.first.values.at(kOrientation), 6u);
    EXPECT_EQ(view.exif.values.at(0xA002), 640u);
}

// A payload whose directories cannot be walked safely is not carried at all.
TEST(ExifForOutput, DamagedDirectoriesAreRefused) {
    // Offsets below are relative to the TIFF header. Bytes 4 to 7 hold the first directory's
    // offset, and the cases assume that directory starts at 8.
    Bytes good = exif_tiff({}, 400, 300);
    struct Case {
        const char* label;
        Bytes tiff;
    };
    auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes tiff = good;
        size_t i = at;
        for (uint8_t b : bytes) tiff[i++] = b;
        return tiff;
    };
    TiffIfd looping;
    // Type 4, count 1, value 8: the EXIF pointer sends the walk back to the first directory.
    looping.raw_entry(0x8769, 4, 1, 8);  // the EXIF directory is the first one again
    const Case cases[] = {
        {"first directory past the end", with(4, {0xF0, 0xFF, 0, 0})},
        {"entry count past the end", with(8, {0xFF, 0x7F})},
        {"bad byte order", with(0, {'X', 'X'})},
        {"loop", write_tiff({looping}, TiffOrder::little)},
        {"value past the end",
         [] {
             TiffIfd first;
             // An ASCII entry of 100 characters whose offset 0xFFFF0 lies far beyond the buffer.
             first.raw_entry(0x10F, 2, 100, 0xFFFF0);
             return write_tiff({first}, TiffOrder::little);
         }()},
        {"too short", Bytes{'I', 'I', 42}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(pelraw::exif_for_output(exif_payload(c.tiff), 10, 10).empty()) << c.label;
    // A payload without the Exif signature is refused too.
    EXPECT_TRUE(pelraw::exif_for_output(Bytes{'J', 'F', 'I', 'F', 0}, 10, 10).empty());
}

TEST(ExifForOutput, ABrokenThumbnailDirectoryCostsOnlyTheThumbnail) {
    TiffIfd first;
    // The EXIF sub-directory carries only a SHORT width, so the output must still set it to 64.
    first.shorts(kOrientation, {8}).sub_ifds(0x8769, {TiffIfd().shorts(0xA002, {400})});
    TiffIfd second;
    // The thumbnail offset 0xFFFF00 is out of range. The rest of the payload must survive without
    // the second directory.
    second.raw_entry(0x201, 4, 1, 0xFFFF00).raw_entry(0x202, 4, 1, 5000);
    Bytes result = pelraw::exif_for_output(
        exif_payload(write_tiff({first, second}, TiffOrder::little)), 64, 48);
    ASSERT_FALSE(result.empty());
    ExifView view = read_exif(result);
    EXPECT_FALSE(view.has_thumbnail);
    EXPECT_EQ(view.exif.values.at(0xA002), 64u);
    EXPECT_EQ(view.first.values.at(kOrientation), 8u);
}

// ---------------------------------------------------------------------------------------------
// Through the engine: what each output carries

struct MetadataCase {
    const char* label;
    bool exif;
    int orientation;
    size_t thumbnail_bytes;
    // Overwrites the entry count of the first directory, so the engine should carry no EXIF.
    bool damaged_exif;
    // Number of 3000-byte ICC chunks. 0 means none.
    int icc_chunks;
    bool xmp;
};

class CarriedMetadata : public testing::TestWithParam<MetadataCase> {};

Bytes make_source(const MetadataCase& c) {
    // Each insertion goes directly after SOI. The final order is EXIF, XMP, ICC chunk 1, ICC chunk
    // 2, then make_jpeg's own segments.
    Bytes jpeg = make_jpeg({160, 120});
    // Inserted after SOI in reverse of the order they should end up in.
    for (int i = c.icc_chunks; i >= 1; i--)
        jpeg = insert_segment(jpeg, 0xE2, icc_chunk(i, c.icc_chunks, 3000));
    if (c.xmp) jpeg = insert_segment(jpeg, 0xE1, xmp_packet());
    if (c.exif) {
        Bytes tiff =
            exif_tiff({TiffOrder::little, c.orientation, false, c.thumbnail_bytes}, 160, 120);
        // TIFF offset 8 is the entry count of the first directory. 0x7FFF entries run far past the
        // end.
        if (c.damaged_exif) tiff[8] = 0xFF, tiff[9] = 0x7F;  // entry count past the end
        jpeg = insert_segment(jpeg, 0xE1, exif_payload(tiff));
    }
    return jpeg;
}

TEST_P(CarriedMetadata, OutputCarriesWhatTheSourceHad) {
    const MetadataCase& c = GetParam();
    for (const char* coding : {"rgb", "yuv"}) {
        TempDir dir;
        Bytes source = make_source(c);
        write_file(dir.file("photo.jpg"), source);
        // The expected output is 80x60 from the 160x120 source, written as photo_res80.jpg.
        EngineRun run = run_engine(
            {"pelraw", "-i", "-F", "-Q", "90", "-O", coding, "-R", "80", dir.file("photo.jpg")});
        std::string output = dir.file("photo_res80.jpg");
        DecodedJpeg decoded = decode_jpeg_file(output);
        ASSERT_TRUE(decoded.ok) << c.label << coding << run.err;
        EXPECT_EQ(decoded.width, 80);
        EXPECT_EQ(decoded.height, 60);

        std::vector<Segment> in = header_segments(source);
        std::vector<Segment> out = header_segments(read_file(output));
        // Damaged EXIF is expected to be dropped entirely, not repaired.
        bool carries_exif = c.exif && !c.damaged_exif;
        ASSERT_FALSE(out.empty());
        // Carried EXIF must be the first segment after SOI.
        bool exif_first =
            out[0].marker == 0xE1 && has_prefix(out[0].payload, std::string("Exif\0\0", 6));
        // The lambda only builds the failure message, listing the output markers and then the
        // source markers.
        EXPECT_EQ(exif_first, carries_exif) << c.label << coding << [&] {
            std::string list;
            for (const Segment& s : out) list += " " + std::to_string(s.marker);
            for (const Segment& s : in) list += " in:" + std::to_string(s.marker);
            return list;
        }();
        bool jfif = false, adobe = false;
        for (const Segment& s : out) {
            jfif |= s.marker == 0xE0 && has_prefix(s.payload, "JFIF");
            adobe |= s.marker == 0xEE && has_prefix(s.payload, "Adobe");
        }
        // A JFIF APP0 is expected only for YUV output without EXIF. RGB output never has one.
        EXPECT_EQ(jfif, !carries_exif && std::string(coding) == "yuv") << c.label;
        EXPECT_EQ(adobe, std::string(coding) == "rgb") << c.label;  // RGB needs its marker
        if (carries_exif && exif_first) {
            ExifView view = read_exif(out[0].payload);
            // The sizes must be the output's 80x60, not the source's 160x120.
            EXPECT_EQ(view.first.values.at(0x100), 80u);
            EXPECT_EQ(view.first.values.at(0x101), 60u);
            EXPECT_EQ(view.exif.values.at(0xA002), 80u);
            EXPECT_EQ(view.exif.values.at(0xA003), 60u);
            EXPECT_EQ(view.first.values.at(kOrientation), uint32_t(c.orientation));
            // A source thumbnail is kept, even in the case near the segment limit.
            EXPECT_EQ(view.has_thumbnail, c.thumbnail_bytes > 0);
        }
        // ICC chunks and XMP exactly as in the source, in order.
        auto payloads = [](const std::vector<Segment>& segments, int marker,
                           const std::string& prefix) {
            // Payloads of one marker with the given signature, in file order.
            std::vector<Bytes> found;
            for (const Segment& s : segments)
                if (s.marker == marker && has_prefix(s.payload, prefix)) found.push_back(s.payload);
            return found;
        };
        std::string icc("ICC_PROFILE", 12), xmp("http://ns.adobe.com/xap/1.0/", 29);
        // Compared whole and in order, so the chunk numbering and bytes must pass through
        // unchanged.
        EXPECT_EQ(payloads(out, 0xE2, icc), payloads(in, 0xE2, icc)) << c.label;
        EXPECT_EQ(payloads(out, 0xE2, icc).size(), size_t(c.icc_chunks));
        EXPECT_EQ(payloads(out, 0xE1, xmp), payloads(in, 0xE1, xmp)) << c.label;
    }
}

// The test names come from each case's label.
INSTANTIATE_TEST_SUITE_P(
    Sources, CarriedMetadata,
    testing::Values(MetadataCase{"none", false, 1, 0, false, 0, false},
                    MetadataCase{"exif_1", true, 1, 0, false, 0, false},
                    MetadataCase{"exif_3", true, 3, 200, false, 0, false},
                    MetadataCase{"exif_6", true, 6, 0, false, 0, false},
                    MetadataCase{"exif_8", true, 8, 0, false, 0, false},
                    MetadataCase{"icc_two_chunks", false, 1, 0, false, 2, false},
                    MetadataCase{"xmp", false, 1, 0, false, 0, true},
                    MetadataCase{"everything", true, 6, 500, false, 2, true},
                    MetadataCase{"damaged_exif", true, 1, 0, true, 1, false},
                    MetadataCase{"exif_near_the_limit", true, 6, 64800, false, 0, false}),
    [](const testing::TestParamInfo<MetadataCase>& info) { return std::string(info.param.label); });

}  // namespace
