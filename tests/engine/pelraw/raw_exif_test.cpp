// The EXIF block of a raw file's outputs: the file's own make, model and values as it stores
// them (identification keeps its normalised names), every tag the EXIF standard requires of
// a JPEG, in its type and count, and the GPS tags the file has, no placeholders; exiftool's
// validation finds nothing to warn about.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/raw/output/photo_exif.h"
#include "engine/raw/output/write_image.h"
#include "engine/raw/state/state.h"
#include "tests/common/test_files.h"
#include "tests/engine/fixtures/camera_files.h"
#include "tests/engine/fixtures/container_writer.h"
#include "tests/engine/fixtures/identify_bytes.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/raw/parse/engine_input.h"

using namespace pelmora_test;

namespace {

using Rational = std::pair<uint32_t, uint32_t>;
using Rationals = std::vector<Rational>;

// --- reading what was written, checking the layout on the way

struct Field {
    uint16_t type = 0;
    uint32_t count = 0;
    Bytes value;  // count x the type's size, as stored
};

struct Block {
    std::map<uint16_t, Field> ifd0, exif, gps;
    bool has_gps = false;
    std::vector<std::string> faults;  // of the layout: order, offsets, bounds, overlaps, links
    uint64_t end = 0;                 // past the last directory or value
};

class BlockReader {
public:
    explicit BlockReader(const Bytes& tiff) : tiff_(tiff) {}

    Block read() {
        if (tiff_.size() < 8 || tiff_[0] != 'I' || tiff_[1] != 'I' || u16(2) != 42) {
            block_.faults.push_back("no little-endian TIFF header");
            return block_;
        }
        directory(u32(4), block_.ifd0, "IFD0");
        if (auto at = block_.ifd0.find(0x8769); at != block_.ifd0.end())
            directory(word(at->second), block_.exif, "EXIF");
        if (auto at = block_.ifd0.find(0x8825); at != block_.ifd0.end()) {
            block_.has_gps = true;
            directory(word(at->second), block_.gps, "GPS");
        }
        return block_;
    }

private:
    unsigned u16(size_t at) const { return tiff_[at] | tiff_[at + 1] << 8; }
    uint32_t u32(size_t at) const { return u16(at) | uint32_t(u16(at + 2)) << 16; }
    static uint32_t word(const Field& f) {
        return f.value.size() < 4
                   ? 0
                   : f.value[0] | f.value[1] << 8 | f.value[2] << 16 | uint32_t(f.value[3]) << 24;
    }

    void fault(const std::string& what) { block_.faults.push_back(what); }

    // Every directory and value has bytes of its own.
    void claim(uint64_t from, uint64_t size, const std::string& what) {
        for (const auto& [start, stop] : claimed_)
            if (from < stop && start < from + size) fault(what + " overlaps another structure");
        claimed_.emplace_back(from, from + size);
        block_.end = std::max(block_.end, from + size);
    }

    void directory(uint32_t at, std::map<uint16_t, Field>& tags, const std::string& name) {
        if (at & 1) fault(name + " at an odd offset");
        if (uint64_t{at} + 2 > tiff_.size()) return fault(name + " past the end");
        const unsigned count = u16(at);
        if (uint64_t{at} + 2 + 12ull * count + 4 > tiff_.size())
            return fault(name + " entries past the end");
        claim(at, 2 + 12ull * count + 4, name);
        // A sub-directory ends its chain; the image's own is the only one here.
        if (u32(at + 2 + 12 * count)) fault(name + " links a next directory");
        unsigned previous = 0;
        for (unsigned i = 0; i < count; i++) {
            const size_t entry = at + 2 + 12 * i;
            const unsigned tag = u16(entry), type = u16(entry + 2);
            if (i && tag <= previous) fault(name + " tags out of ascending order");
            previous = tag;
            static const std::map<unsigned, unsigned> kSizes = {{1, 1}, {2, 1}, {3, 2}, {4, 4},
                                                                {5, 8}, {7, 1}, {9, 4}, {10, 8}};
            if (!kSizes.count(type)) {
                fault(name + " tag " + std::to_string(tag) + " of an odd type");
                continue;
            }
            Field field{uint16_t(type), u32(entry + 4), {}};
            const uint64_t size = uint64_t{kSizes.at(type)} * field.count;
            uint64_t from = entry + 8;
            if (size > 4) {
                from = u32(entry + 8);
                if (from & 1) fault(name + " tag " + std::to_string(tag) + " at an odd offset");
            }
            if (from + size > tiff_.size()) {
                fault(name + " tag " + std::to_string(tag) + " past the end");
                continue;
            }
            if (size > 4) claim(from, size, name + " tag " + std::to_string(tag));
            field.value.assign(tiff_.begin() + from, tiff_.begin() + from + size);
            tags[uint16_t(tag)] = field;
        }
    }

    const Bytes& tiff_;
    Block block_;
    std::vector<std::pair<uint64_t, uint64_t>> claimed_;
};

// The block of an APP1 payload ("Exif\0\0" then the TIFF structure).
Block read_payload(const std::vector<uint8_t>& payload) {
    const std::string signature("Exif\0\0", 6);
    if (payload.size() < 6 || std::string(payload.begin(), payload.begin() + 6) != signature)
        return Block{{}, {}, {}, false, {"no EXIF signature"}};
    const Bytes tiff(payload.begin() + 6, payload.end());
    return BlockReader(tiff).read();
}

// The block of a JPEG file's EXIF segment.
Block read_jpeg_block(const Bytes& jpeg) {
    for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == 0xE1 && at + 2 + length <= jpeg.size())
            return read_payload(
                std::vector<uint8_t>(jpeg.begin() + at + 4, jpeg.begin() + at + 2 + length));
        at += 2 + length;
    }
    return Block{{}, {}, {}, false, {"no APP1 segment"}};
}

std::string text(const Field& f) {
    if (f.type != 2 || f.value.empty() || f.value.back() != 0) return "<not ASCII>";
    return std::string(f.value.begin(), f.value.end() - 1);
}

Rationals rationals(const Field& f) {
    Rationals out;
    for (size_t i = 0; f.type == 5 && i + 8 <= f.value.size(); i += 8) {
        auto word = [&](size_t at) {
            return f.value[at] | f.value[at + 1] << 8 | f.value[at + 2] << 16 |
                   uint32_t(f.value[at + 3]) << 24;
        };
        out.push_back({word(i), word(i + 4)});
    }
    return out;
}

uint32_t long_value(const Field& f) {
    return f.type == 4 && f.value.size() >= 4
               ? f.value[0] | f.value[1] << 8 | f.value[2] << 16 | uint32_t(f.value[3]) << 24
               : 0xFFFFFFFF;
}

unsigned short_value(const Field& f) {
    return f.type == 3 && f.value.size() >= 2 ? f.value[0] | f.value[1] << 8 : 0xFFFFFFFF;
}

// --- files written here

// A little mosaic with the given make and model and EXIF directory, decodable as a 16-bit
// DNG-less TIFF raw (the make picks no loader of its own).
TiffIfd mosaic(const std::string& make, const std::string& model, int bits = 12) {
    TiffIfd ifd;
    ifd.ascii(271, make).ascii(272, model);
    ifd.longs(256, {96}).longs(257, {64}).shorts(258, {uint16_t(bits)}).shorts(259, {1});
    ifd.shorts(262, {32803}).shorts(277, {1}).shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2});
    ifd.strip(Bytes(size_t(96) * 64 * bits / 8, 0x55));
    return ifd;
}

Bytes nikon_like(TiffOrder order = TiffOrder::big) {
    TiffIfd exif;
    exif.rationals(33434, {{10, 520}}).rationals(33437, {{39, 10}}).shorts(34855, {200});
    exif.ascii(36867, "2001:02:03 04:05:06").rationals(37386, {{240, 10}});
    TiffIfd ifd = mosaic("NIKON CORPORATION", "NIKON D1");
    ifd.ascii(306, "2001:02:04 00:00:01").sub_ifds(34665, {exif});
    return write_tiff({ifd}, order);
}

Bytes kodak_like() {
    TiffIfd exif;
    exif.rationals(33434, {{1, 1024}}).rationals(33437, {{56, 10}}).shorts(34855, {80});
    TiffIfd ifd = mosaic("EASTMAN KODAK COMPANY", "KODAK DCS Pro SLR/n Digital Camera");
    ifd.sub_ifds(34665, {exif});
    return write_tiff({ifd}, TiffOrder::big);
}

// Old Canon: the names in one CIFF record, exposure and aperture as APEX codes (1/32 and
// 1/64 steps) in the shot information: 2^(182/32) = 51.5, 2^(126/64) = 3.914.
Bytes ciff_like() {
    return crw_file(ciff_heap({{0x080a, ciff_make_and_model("Canon", "Canon PowerShot G2")},
                               {0x102a, ciff_shot_info(160, 126, 182, 0)}}));
}

class RawExif : public testing::Test {
protected:
    void SetUp() override { reset_engine(); }

    // The block photo_exif makes of the identified file.
    Block block_of(const Bytes& file) {
        identify_bytes(file);
        return read_payload(pelraw::photo_exif(state, 1, false));
    }

    TempDir dir_;
};

struct VerbatimCase {
    const char* label;
    Bytes file;
    const char *make, *model;              // in the outputs: the file's own
    const char *known_make, *known_model;  // identification's, unchanged
    Rational exposure, f_number;
    unsigned iso;
};

// Make and model as the file writes them, and its rationals word for word (10/520 is not
// reduced); an APEX value becomes its nearest 1/N and tenths. Identification keeps its names.
TEST_F(RawExif, CarriesTheFilesOwnNamesAndValues) {
    const VerbatimCase cases[] = {
        {"CIFF",
         ciff_like(),
         "Canon",
         "Canon PowerShot G2",
         "Canon",
         "PowerShot G2",
         {1, 52},
         {39, 10},
         100},
        {"Nikon-like",
         nikon_like(),
         "NIKON CORPORATION",
         "NIKON D1",
         "NIKON",
         "D1",
         {10, 520},
         {39, 10},
         200},
        {"Kodak-like",
         kodak_like(),
         "EASTMAN KODAK COMPANY",
         "KODAK DCS Pro SLR/n Digital Camera",
         "KODAK",
         "DCS Pro SL",
         {1, 1024},
         {56, 10},
         80},
    };
    for (const VerbatimCase& c : cases) {
        SCOPED_TRACE(c.label);
        reset_engine();
        const Block block = block_of(c.file);
        EXPECT_EQ(block.faults, std::vector<std::string>{});
        EXPECT_STREQ(state.camera_make, c.known_make);
        EXPECT_STREQ(state.camera_model, c.known_model);
        EXPECT_EQ(text(block.ifd0.at(0x10F)), c.make);
        EXPECT_EQ(text(block.ifd0.at(0x110)), c.model);
        EXPECT_EQ(rationals(block.exif.at(0x829A)), Rationals{c.exposure});
        EXPECT_EQ(rationals(block.exif.at(0x829D)), Rationals{c.f_number});
        EXPECT_EQ(short_value(block.exif.at(0x8827)), c.iso);
    }
}

// The dates as the file writes them: DateTime from its IFD0, DateTimeOriginal from its EXIF.
TEST_F(RawExif, DatesAndFocalLengthAsStored) {
    const Block block = block_of(nikon_like(TiffOrder::little));
    EXPECT_EQ(text(block.ifd0.at(0x132)), "2001:02:04 00:00:01");
    EXPECT_EQ(text(block.exif.at(0x9003)), "2001:02:03 04:05:06");
    EXPECT_EQ(rationals(block.exif.at(0x920A)), (Rationals{{240, 10}}));
}

struct Required {
    int directory;  // 0 IFD0, 1 EXIF
    uint16_t tag, type;
    uint32_t count;
    Bytes value;  // empty: any
};

// Every tag the EXIF standard requires of a JPEG's block, in its type and count.
TEST_F(RawExif, HasEveryTagAJpegRequires) {
    const Bytes le72 = {72, 0, 0, 0, 1, 0, 0, 0};
    const Required required[] = {
        {0, 0x010F, 2, 18, {}},  // "NIKON CORPORATION"
        {0, 0x0110, 2, 9, {}},           {0, 0x0112, 3, 1, {1, 0}},
        {0, 0x011A, 5, 1, le72},         {0, 0x011B, 5, 1, le72},
        {0, 0x0128, 3, 1, {2, 0}},       {0, 0x0213, 3, 1, {1, 0}},
        {0, 0x8769, 4, 1, {}},           {1, 0x9000, 7, 4, {'0', '2', '3', '2'}},
        {1, 0x9101, 7, 4, {1, 2, 3, 0}}, {1, 0xA000, 7, 4, {'0', '1', '0', '0'}},
        {1, 0xA001, 3, 1, {1, 0}},       {1, 0xA002, 4, 1, {}},
        {1, 0xA003, 4, 1, {}},
    };
    const Block block = block_of(nikon_like());
    EXPECT_EQ(block.faults, std::vector<std::string>{});
    for (const Required& r : required) {
        SCOPED_TRACE(r.tag);
        const auto& tags = r.directory ? block.exif : block.ifd0;
        ASSERT_TRUE(tags.count(r.tag));
        const Field& f = tags.at(r.tag);
        EXPECT_EQ(f.type, r.type);
        EXPECT_EQ(f.count, r.count);
        if (!r.value.empty()) EXPECT_EQ(f.value, r.value);
    }
    EXPECT_FALSE(block.has_gps);  // the file has no position
}

// A position, and every GPS tag the outputs keep.
TiffIfd gps_position() {
    TiffIfd position;
    position.bytes(0, {2, 3, 0, 0}).ascii(1, "N").rationals(2, {{52, 1}, {22, 1}, {1234, 100}});
    position.ascii(3, "W").rationals(4, {{4, 1}, {53, 1}, {5, 1}});
    return position;
}

TiffIfd gps_everything() {
    TiffIfd everything = gps_position();
    everything.bytes(5, {1}).rationals(6, {{12345, 10}}).rationals(7, {{13, 1}, {4, 1}, {5, 1}});
    everything.ascii(18, "WGS-84").ascii(29, "2025:06:01");
    return everything;
}

// The values of the tags of those two that a block holds.
void expect_gps_values(const Block& block, const std::set<uint16_t>& tags) {
    if (tags.empty()) return;
    EXPECT_EQ(block.gps.at(0).type, 1);
    EXPECT_EQ(block.gps.at(0).value, (Bytes{2, 2, 0, 0}));
    EXPECT_EQ(text(block.gps.at(1)), "N");
    EXPECT_EQ(rationals(block.gps.at(2)), (Rationals{{52, 1}, {22, 1}, {1234, 100}}));
    EXPECT_EQ(text(block.gps.at(3)), "W");
    if (!tags.count(29)) return;
    EXPECT_EQ(block.gps.at(5).value, Bytes{1});
    EXPECT_EQ(rationals(block.gps.at(6)), (Rationals{{12345, 10}}));
    EXPECT_EQ(rationals(block.gps.at(7)), (Rationals{{13, 1}, {4, 1}, {5, 1}}));
    EXPECT_EQ(text(block.gps.at(18)), "WGS-84");
    EXPECT_EQ(text(block.gps.at(29)), "2025:06:01");
}

struct GpsCase {
    const char* label;
    TiffIfd gps;
    std::set<uint16_t> tags;  // the GPS directory's, 0 the version; empty: no directory
};

// The GPS directory holds the version 2.2.0.0 in four bytes and the tags the file has, as it
// has them; never a tag the file lacks, one with a zero denominator, or one in another form.
TEST_F(RawExif, GpsHoldsOnlyWhatTheFileHas) {
    const TiffIfd position = gps_position(), everything = gps_everything();
    TiffIfd placeholders = position;
    placeholders.rationals(6, {{0, 0}}).rationals(7, {{0, 0}, {0, 0}, {0, 0}});
    TiffIfd odd_forms;  // latitude as signed rationals, longitude with two values
    odd_forms.srationals(2, {{52, 1}, {22, 1}, {1, 1}}).rationals(4, {{4, 1}, {53, 1}});
    TiffIfd version_only;
    version_only.bytes(0, {2, 2, 0, 0});
    const GpsCase cases[] = {
        {"latitude and longitude", position, {0, 1, 2, 3, 4}},
        {"every kept tag", everything, {0, 1, 2, 3, 4, 5, 6, 7, 18, 29}},
        {"0/0 altitude and time", placeholders, {0, 1, 2, 3, 4}},
        {"tags in other forms", odd_forms, {}},
        {"a version alone", version_only, {}},
    };
    for (const GpsCase& c : cases) {
        SCOPED_TRACE(c.label);
        reset_engine();
        TiffIfd ifd = mosaic("Pelcam", "R1");
        ifd.sub_ifds(34853, {c.gps});
        const Block block = block_of(write_tiff({ifd}, TiffOrder::little));
        EXPECT_EQ(block.faults, std::vector<std::string>{});
        EXPECT_EQ(block.has_gps, !c.tags.empty());
        std::set<uint16_t> tags;
        for (const auto& [tag, field] : block.gps) tags.insert(tag);
        EXPECT_EQ(tags, c.tags);
        expect_gps_values(block, c.tags);
    }
}

// A TIFF output's header holds the same GPS directory, nothing in it overlapping another
// structure, the image right behind the header and profile; without a position the header
// keeps its size.
TEST_F(RawExif, TiffOutputHoldsTheGpsTheFileHas) {
    TiffIfd version_only;
    version_only.bytes(0, {2, 2, 0, 0});
    const GpsCase cases[] = {
        {"latitude and longitude", gps_position(), {0, 1, 2, 3, 4}},
        {"every kept tag", gps_everything(), {0, 1, 2, 3, 4, 5, 6, 7, 18, 29}},
        {"no position", version_only, {}},
    };
    for (const GpsCase& c : cases) {
        SCOPED_TRACE(c.label);
        reset_engine();
        TiffIfd ifd = mosaic("Pelcam", "R1");
        ifd.sub_ifds(34853, {c.gps});
        write_file(dir_.file("shot.tif"), write_tiff({ifd}, TiffOrder::little));
        const EngineRun run = run_engine({"pelraw", "-T", dir_.file("shot.tif")});
        ASSERT_EQ(run.result, 0) << run.err;
        const Bytes tiff = read_file(dir_.file("shot.tiff"));
        const Block block = BlockReader(tiff).read();
        EXPECT_EQ(block.faults, std::vector<std::string>{});
        std::set<uint16_t> tags;
        for (const auto& [tag, field] : block.gps) tags.insert(tag);
        EXPECT_EQ(tags, c.tags);
        expect_gps_values(block, c.tags);
        ASSERT_TRUE(block.ifd0.count(273) && block.ifd0.count(279));
        const uint32_t strip = long_value(block.ifd0.at(273));
        const uint32_t profile = block.ifd0.count(0x8773) ? block.ifd0.at(0x8773).count : 0;
        const uint32_t header = c.tags.empty() ? pelraw::kTiffHeaderSize
                                               : pelraw::kTiffHeaderSize + pelraw::kTiffGpsSize;
        EXPECT_EQ(strip, header + profile);
        EXPECT_LE(block.end, strip);
        EXPECT_EQ(uint64_t{strip} + long_value(block.ifd0.at(279)), tiff.size());
    }
}

// A JPEG preview without EXIF gets the header as its block: the same GPS directory, nothing
// overlapping, the preview whole behind the block.
TEST_F(RawExif, ThumbnailBlockHoldsTheGpsTheFileHas) {
    TiffIfd ifd = mosaic("Pelcam", "R1");
    ifd.sub_ifds(34853, {gps_everything()});
    identify_bytes(write_tiff({ifd}, TiffOrder::little));
    Bytes preview = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1};
    preview.resize(40, 0x33);
    preview.insert(preview.end(), {0xFF, 0xD9});
    EngineInput input(preview);
    state.thumb_length = static_cast<uint32_t>(preview.size());
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    pelraw::jpeg_thumb(state, out);
    std::fclose(out);
    const Bytes written(text, text + size);
    std::free(text);
    const Block block = read_jpeg_block(written);
    EXPECT_EQ(block.faults, std::vector<std::string>{});
    const std::set<uint16_t> all = {0, 1, 2, 3, 4, 5, 6, 7, 18, 29};
    std::set<uint16_t> tags;
    for (const auto& [tag, field] : block.gps) tags.insert(tag);
    EXPECT_EQ(tags, all);
    expect_gps_values(block, all);
    const size_t segment = 2 + 8 + pelraw::kTiffHeaderSize + pelraw::kTiffGpsSize;
    ASSERT_EQ(written.size(), 2 + segment + preview.size() - 2);
    EXPECT_EQ(Bytes(written.begin() + 2 + segment, written.end()),
              Bytes(preview.begin() + 2, preview.end()));
}

struct ConventionCase {
    float seconds, f_number, focal_length, iso;
    Rationals exposure, aperture, focal;  // empty: no tag
    unsigned iso_written;                 // 0: no tag
};

// A value the file does not store as a rational: an exposure whose reciprocal rounds to 4 or
// more is 1/N (0.2857 s: 3.5002 rounds to 4), a longer one (0.2858 s: 3.4990), the f-number
// and the focal length are tenths.
TEST_F(RawExif, OtherValuesBecomeTheNearestConventionalRational) {
    const ConventionCase cases[] = {
        {1 / 52.0f, 3.914f, 7.1875f, 99.6f, {{1, 52}}, {{39, 10}}, {{72, 10}}, 100},
        {0.2857f, 2.0f, 50, 100, {{1, 4}}, {{20, 10}}, {{500, 10}}, 100},
        {0.2858f, 1.4f, 0, 0, {{3, 10}}, {{14, 10}}, {}, 0},
        {2.5f, 0, 0, 0, {{25, 10}}, {}, {}, 0},
        {1 / 64000.0f, 0.04f, 0, 0, {{1, 64000}}, {}, {}, 0},
        {0, 0, 0, 0, {}, {}, {}, 0},
    };
    for (const ConventionCase& c : cases) {
        SCOPED_TRACE(c.seconds);
        reset_engine();
        std::snprintf(state.camera_make, sizeof state.camera_make, "Pelcam");
        state.shutter_seconds = c.seconds;
        state.aperture = c.f_number;
        state.focal_length_mm = c.focal_length;
        state.iso_speed = c.iso;
        const Block block = read_payload(pelraw::photo_exif(state, 1, false));
        auto written = [&](uint16_t tag) {
            return block.exif.count(tag) ? rationals(block.exif.at(tag)) : Rationals{};
        };
        EXPECT_EQ(written(0x829A), c.exposure);
        EXPECT_EQ(written(0x829D), c.aperture);
        EXPECT_EQ(written(0x920A), c.focal);
        EXPECT_EQ(block.exif.count(0x8827) ? short_value(block.exif.at(0x8827)) : 0u,
                  c.iso_written);
    }
}

// The block reaches the output as built, with the output's size; identification's own line
// still names the camera as before.
TEST_F(RawExif, OutputsCarryTheBlockAndIdentificationIsUnchanged) {
    const std::string path = dir_.file("DSC_1.NEF");
    write_file(path, nikon_like());
    const EngineRun identified = run_engine({"pelraw", "-i", path});
    EXPECT_NE(identified.out.find("\n" + path + " is a NIKON D1 image.\n"), std::string::npos)
        << identified.out;
    reset_engine();
    const EngineRun run = run_engine({"pelraw", "-X", "decode", "-R", "40", "-O", "rgb", path});
    ASSERT_EQ(run.result, 0) << run.err;
    const Block block = read_jpeg_block(read_file(dir_.file("DSC_1_res40.jpg")));
    EXPECT_EQ(block.faults, std::vector<std::string>{});
    EXPECT_EQ(text(block.ifd0.at(0x10F)), "NIKON CORPORATION");
    EXPECT_EQ(rationals(block.exif.at(0x829A)), (Rationals{{10, 520}}));
    EXPECT_EQ(block.exif.at(0xA002).value, (Bytes{40, 0, 0, 0}));
    EXPECT_EQ(block.exif.at(0x9101).value, (Bytes{4, 5, 6, 0}));  // coded as RGB
}

// A position with every GPS tag the outputs keep.
TiffIfd full_position() {
    TiffIfd gps;
    gps.bytes(0, {2, 2, 0, 0}).ascii(1, "S").rationals(2, {{33, 1}, {51, 1}, {3541, 100}});
    gps.ascii(3, "E").rationals(4, {{151, 1}, {12, 1}, {4, 1}}).bytes(5, {0});
    gps.rationals(6, {{58, 1}}).rationals(7, {{23, 1}, {59, 1}, {59, 1}});
    gps.ascii(18, "WGS-84").ascii(29, "2024:12:31");
    return gps;
}

// What a shell command prints, its errors too.
std::string command_output(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    std::string printed;
    char line[512];
    while (pipe && std::fgets(line, sizeof line, pipe.get())) printed += line;
    return printed;
}

// exiftool's validation of the outputs of every fixture camera file that decodes, and of
// files with a full position: not one warning.
TEST_F(RawExif, ExiftoolFindsNothingToWarnAbout) {
    if (std::system("exiftool -ver > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "exiftool is not installed (scripts/setup.sh installs it)";
    const std::filesystem::path folder = dir_.path() / "shots";
    std::filesystem::create_directory(folder);
    for (const NamedCameraFile& f : every_camera_file())
        write_file((folder / f.name).string(), f.bytes);
    TiffIfd placed = mosaic("Pelcam", "Placed");
    placed.sub_ifds(34853, {full_position()});
    write_file((folder / "placed.tif").string(), write_tiff({placed}, TiffOrder::little));
    write_file((folder / "nikon_like.nef").string(), nikon_like());
    write_file((folder / "kodak_like.dcr").string(), kodak_like());
    run_engine({"pelraw", "-X", "decode", "-R", "64", "-L", folder.string()});
    std::vector<std::string> outputs;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().string().ends_with("_res64.jpg")) outputs.push_back(entry.path());
    ASSERT_GE(outputs.size(), 20u);
    for (const char* name : {"placed_res64.jpg", "canon_compressed_res64.jpg"})
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    std::string command = "exiftool -validate -warning -a -G1 -s";
    for (const std::string& output : outputs) command += " '" + output + "'";
    const std::string report = command_output(command);
    size_t validated = 0;
    for (size_t at = report.find("Validate"); at != std::string::npos;
         at = report.find("Validate", at + 1))
        validated++;
    EXPECT_EQ(validated, outputs.size()) << report;
    EXPECT_EQ(report.find("Warning"), std::string::npos) << report;
    EXPECT_EQ(report.find("rror"), std::string::npos) << report;
}

// The TIFF output of a file with a full position: exiftool finds its structure sound and
// reads the position back as the file has it. It still misses tags its TIFF rules require
// that the header never had (EXIF and Flashpix versions, colour space, and a GPS processing
// method the file does not give): those alone are let pass.
TEST_F(RawExif, ExiftoolReadsTheTiffsPosition) {
    if (std::system("exiftool -ver > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "exiftool is not installed (scripts/setup.sh installs it)";
    TiffIfd placed = mosaic("Pelcam", "Placed");
    placed.sub_ifds(34853, {full_position()});
    write_file(dir_.file("placed.tif"), write_tiff({placed}, TiffOrder::little));
    ASSERT_EQ(run_engine({"pelraw", "-T", dir_.file("placed.tif")}).result, 0);
    const std::string tiff = dir_.file("placed.tiff");
    const std::string report =
        command_output("exiftool -validate -warning -a -G1 -s '" + tiff + "'");
    EXPECT_NE(report.find("Validate"), std::string::npos) << report;
    EXPECT_EQ(report.find("rror"), std::string::npos) << report;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Warning") != std::string::npos && line.find("Validate") == std::string::npos)
            EXPECT_NE(line.find(": Missing required TIFF "), std::string::npos) << line;
    std::istringstream position(command_output(
        "exiftool -n -s3 -GPS:GPSLatitude -GPS:GPSLongitude -GPS:GPSAltitude -GPS:GPSDateStamp '" +
        tiff + "'"));
    double latitude = 0, longitude = 0, altitude = 0;
    std::string date;
    position >> latitude >> longitude >> altitude >> date;
    EXPECT_NEAR(latitude, 33 + 51 / 60.0 + 35.41 / 3600, 1e-9);
    EXPECT_NEAR(longitude, 151 + 12 / 60.0 + 4 / 3600.0, 1e-9);
    EXPECT_EQ(altitude, 58);
    EXPECT_EQ(date, "2024:12:31");
}

}  // namespace
