// Whole raw files whose white balance, model or pattern lives in a maker note or a vendor
// directory, identified through the engine entry as `pelraw -i -v` would be.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/state.h"
#include "tests/common/test_files.h"
#include "tests/engine/engine_run.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/parse/engine_input.h"

using namespace pelmora_test;

namespace {

// One camera family: a whole TIFF raw with make and model in IFD0, add_vendor_data placing the
// note or vendor directory, and report lines that must each appear.
struct RawFileCase {
    const char* name;
    const char* make;
    const char* model;
    TiffOrder order;
    std::function<void(TiffIfd& ifd0, TiffIfd& exif)> add_vendor_data;
    std::vector<std::string> expected;  // lines of the report
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const RawFileCase& c, std::ostream* os) { *os << c.name; }

// A 12-bit 256 x 64 raw image in IFD0, with the EXIF directory that carries the note.
Bytes raw_file(const RawFileCase& c, uint16_t compression = 1) {
    TiffIfd exif;
    TiffIfd ifd0;
    ifd0.ascii(271, c.make).ascii(272, c.model);
    // Vendor data may go into IFD0 or into the EXIF directory, which is attached below under tag
    // 34665.
    c.add_vendor_data(ifd0, exif);
    ifd0.shorts(256, {256}).shorts(257, {64}).shorts(258, {12}).shorts(259, {compression});
    // The strip holds only 64 bytes, and no expected line depends on pixel values.
    ifd0.strip(Bytes(64, 0x11));
    ifd0.sub_ifds(34665, {exif});
    return write_tiff({ifd0}, c.order);
}

// A maker note whose directory offsets count from `base_shift` bytes after the note's start
// (or from the file's TIFF header when `from_note` is false), in the file's byte order or
// in the one its header names.
BlobMaker note(std::string header, TiffIfd dir, bool from_note, uint32_t base_shift = 0,
               const TiffOrder* own_order = nullptr) {
    // Called with the note's file position and order once the note is placed. write_ifd_block gets
    // the directory's place as its offsets will count it: relative to byte base_shift of the note,
    // or absolute in the file. For Nikon, a header of 18 and a base_shift of 10 give 8, the
    // directory's place after the note's own TIFF header at byte 10; for Pentax the value is
    // position + 6.
    return [=](uint32_t position, TiffOrder file_order) {
        // A header that names its own byte order overrides the file's.
        TiffOrder order = own_order ? *own_order : file_order;
        Bytes out(header.begin(), header.end());
        uint32_t dir_at = static_cast<uint32_t>(header.size());
        uint32_t relative = from_note ? dir_at - base_shift : position + dir_at;
        append(out, write_ifd_block(dir, order, relative));
        return out;
    };
}

// A PKTS packet holds 4 zero bytes, the name padded or cut to 40 bytes, a big-endian length that
// counts the text's NUL, then the text; the text 11 gives a length of 3 and 55 bytes in all.
Bytes packet(const std::string& name, const std::string& text) {
    Bytes out = {'P', 'K', 'T', 'S', 0, 0, 0, 0};
    Bytes padded(name.begin(), name.end());
    padded.resize(40, 0);
    append(out, padded);
    put_u32(out, static_cast<uint32_t>(text.size() + 1), TiffOrder::big);
    append(out, text);
    out.push_back(0);
    return out;
}

class MakerNoteIdentify : public testing::TestWithParam<RawFileCase> {
protected:
    // Run settings persist within the process, so each file is identified from reset ones.
    void SetUp() override { reset_engine(); }
};

TEST_P(MakerNoteIdentify, ReportShowsWhatTheVendorDataSays) {
    TempDir dir;
    std::string path = dir.file("photo.raw");
    write_file(path, raw_file(GetParam()));
    EngineRun run = run_engine({"pelraw", "-i", "-v", path});
    // Any error text fails the case, even if the expected lines appear.
    EXPECT_EQ(run.err, "");
    // Each line must be followed by a newline, so a longer value that shares the prefix does not
    // count.
    for (const std::string& line : GetParam().expected)
        EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << "\nin:\n" << run.out;
}

TiffIfd pentax_note() {
    TiffIfd d;
    // Tag 0x1c's 768 and tag 0x1b's 512 show up as the multipliers 3 and 2, each value over 256.
    d.shorts(0x1c, {768}).shorts(0x1b, {512}).shorts(0x200, {64, 64, 64, 64});
    return d;
}

TiffIfd nikon_note() {
    TiffIfd d;
    // The second value of tag 2 is the reported ISO 800, and the rationals 2/1 and 3/2 become the
    // multipliers 2 and 1.5.
    d.shorts(2, {0, 800}).rationals(0x0c, {{2, 1}, {3, 2}, {1, 1}, {1, 1}});
    return d;
}

TiffIfd olympus_note() {
    TiffIfd processing;
    processing.shorts(0x0100, {512, 384});
    TiffIfd d;
    // The processing data is a nested directory inside tag 0x2040, and its 512 and 384 show up as
    // 2 and 1.5.
    d.blob(0x2040, 7, [processing](uint32_t position, TiffOrder order) {
        return write_ifd_block(processing, order, position);
    });
    return d;
}

TiffIfd canon_note() {
    std::vector<uint16_t> colour(582, 0);
    // Shorts 25 to 28 are 1000, 1100, 1200 and 1300; the report lists them unscaled as 1000 1100
    // 1300 1200, with the last two swapped.
    for (int i = 0; i < 4; i++) colour[25 + i] = static_cast<uint16_t>(1000 + 100 * i);
    std::vector<uint16_t> shot(30, 0);
    shot[2] = 192;  // ISO 200
    TiffIfd d;
    d.shorts(4, shot).shorts(0x4001, colour);
    return d;
}

Bytes kodak_balance() {
    Bytes v(40, 0);
    // Three big-endian values follow 40 zero bytes; the report's 2, 1 and 4 are 2048 divided by
    // each of 1024, 2048 and 512.
    for (uint16_t w : {1024, 2048, 512}) put_u16(v, w, TiffOrder::big);
    v.resize(72, 0);
    return v;
}

// The length is given because the literal holds NUL bytes; the note's own TIFF header, MM, starts
// at byte 10.
const std::string kNikonHeader("Nikon\0\2\x10\0\0MM\0\x2a\0\0\0\x08", 18);
// A namespace-scope constant, so the address that note() keeps stays valid when the maker runs
// later.
constexpr TiffOrder kBig = TiffOrder::big;

INSTANTIATE_TEST_SUITE_P(
    Families, MakerNoteIdentify,
    testing::Values(
        RawFileCase{"Pentax", "PENTAX Corporation", "PENTAX K10D", TiffOrder::big,
                    [](TiffIfd&, TiffIfd& exif) {
                        // The header names MM, the file's own order, and the offsets count from
                        // the file's TIFF header.
                        exif.blob(37500, 7, note(std::string("AOC\0MM", 6), pentax_note(), false));
                    },
                    {"Camera: PENTAX K10D", "Full size: 256 x 64",
                     "Camera multipliers: 3.000000 1.000000 2.000000 0.000000"}},
        RawFileCase{"Nikon", "NIKON CORPORATION", "NIKON D70", TiffOrder::little,
                    [](TiffIfd&, TiffIfd& exif) {
                        // A little-endian file holds a big-endian note whose offsets count from
                        // its embedded header at byte 10.
                        exif.blob(37500, 7, note(kNikonHeader, nikon_note(), true, 10, &kBig));
                    },
                    {"Camera: NIKON D70", "ISO speed: 800", "Full size: 256 x 64",
                     "Camera multipliers: 2.000000 1.000000 1.500000 0.000000"}},
        RawFileCase{"Olympus", "OLYMPUS IMAGING CORP.  ", "E-1", TiffOrder::little,
                    [](TiffIfd&, TiffIfd& exif) {
                        // Offsets count from the note's first byte, and the make's trailing spaces
                        // are gone from the reported camera line.
                        exif.blob(37500, 7,
                                  note(std::string("OLYMPUS\0II\3\0", 12), olympus_note(), true));
                    },
                    {"Camera: OLYMPUS E-1", "Full size: 256 x 64",
                     "Camera multipliers: 2.000000 1.000000 1.500000 0.000000"}},
        RawFileCase{"Canon", "Canon", "Canon EOS 400D DIGITAL", TiffOrder::little,
                    [](TiffIfd&, TiffIfd& exif) { exif.blob(37500, 7, note("", canon_note(), false)); },
                    {"Camera: Canon EOS 400D DIGITAL", "ISO speed: 200",
                     "Camera multipliers: 1000.000000 1100.000000 1300.000000 1200.000000"}},
        RawFileCase{"Kodak", "EASTMAN KODAK COMPANY", "DCS Pro 14N", TiffOrder::big,
                    [](TiffIfd& ifd0, TiffIfd&) {
                        // Kodak data sits in a vendor directory under tag 33424 of IFD0, with the
                        // balance bytes in tag 1021 and ISO 160 in tag 6020; the report shortens
                        // the make to KODAK.
                        TiffIfd kodak;
                        kodak.bytes(1021, kodak_balance(), 7).longs(6020, {160});
                        ifd0.sub_ifds(33424, {kodak});
                    },
                    {"Camera: KODAK DCS Pro 14N", "ISO speed: 160",
                     "Camera multipliers: 2.000000 1.000000 4.000000 0.000000"}},
        RawFileCase{"Leaf", "Leaf", "", TiffOrder::big,
                    [](TiffIfd& ifd0, TiffIfd&) {
                        // Leaf data is a run of name and text packets in tag 34310. With no model
                        // tag, back type 11 yields the Aptus 17 name, and the neutrals 1 0.5 1
                        // 0.25 give 1/0.5, 1/1 and 1/0.25 as the multipliers 2, 1 and 4.
                        Bytes packets = packet("ShootObj_back_type", "11");
                        append(packets, packet("CaptProf_number_of_planes", "1"));
                        append(packets, packet("CaptProf_raw_data_rotation", "90"));
                        append(packets, packet("CaptProf_mosaic_pattern", "1 0 0 0"));
                        append(packets, packet("NeutObj_neutrals", "1 0.5 1 0.25"));
                        ifd0.bytes(34310, packets, 7);
                    },
                    {"Camera: Leaf Aptus 17", "Full size: 256 x 64",
                     "Filter pattern: GRBGGRBGGRBGGRBG",
                     "Camera multipliers: 2.000000 1.000000 4.000000 0.000000"}}),
    [](const testing::TestParamInfo<RawFileCase>& info) { return info.param.name; });

}  // namespace
