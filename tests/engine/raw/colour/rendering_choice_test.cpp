// Which source renders a decode's colours, the white balance a rendered decode takes, and the
// makers' matrices read from their notes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/raw/colour/color_matrix.h"
#include "engine/raw/colour/rendering.h"
#include "engine/raw/io/sony_cipher.h"
#include "engine/raw/state/state.h"
#include "tests/engine/fixtures/identify_bytes.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;
using pelraw::RenderingSource;

namespace {

// The state of a three-colour decode after demosaicing, balanced by these multipliers.
void demosaiced(float red = 2, float blue = 1.5f) {
    // Each case starts from a fresh engine and identification state, so nothing a previous case's
    // setup set carries over.
    reset_engine();
    pelraw::reset_identification_state(state);
    state.input_name = "shot.raw";
    state.render_colours = 1;
    state.color_count = 3;
    const float multipliers[4] = {red, 1, blue, 1};
    std::memcpy(state.preset_multipliers, multipliers, sizeof multipliers);
}

void set_dng_matrix(const double (*matrix)[3]) {
    pelraw::DngColour& dng = state.dng_colour;
    dng.colours = 3;
    dng.has_matrix[0] = true;
    // Illuminant 21 is D65 in the EXIF light source numbering; only the first matrix slot is
    // filled.
    dng.illuminant[0] = 21;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) dng.color_matrix[0][i][j] = matrix[i][j];
}

const double kUsable[3][3] = {{0.8, -0.2, -0.05}, {-0.4, 1.2, 0.15}, {-0.1, 0.25, 0.6}};
// Its third row is twice its first, so its determinant is zero.
const double kSingular[3][3] = {{0.8, -0.2, -0.05}, {-0.4, 1.2, 0.15}, {1.6, -0.4, -0.1}};
// A maker's camera-to-RGB matrix: every row sums to 256.
const double kNoteMatrix[3][3] = {{400, -120, -24}, {-60, 380, -64}, {10, -90, 336}};

struct ChoiceCase {
    const char* label;
    std::function<void()> setup;
    RenderingSource source;
    const char* message;  // part of what standard error must say; "" for nothing
};

// The camera_to_rgb the generic matrix gives for the balance of demosaiced().
void expect_generic_matrix() {
    pelraw::DngColour generic;
    generic.colours = 3;
    generic.has_matrix[0] = true;
    generic.illuminant[0] = 21;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            generic.color_matrix[0][i][j] = pelraw::kGenericCameraFromXyz[i][j];
    // The reciprocal of demosaiced()'s default multipliers {2, 1, 1.5}: the camera value that
    // balance turns into a neutral.
    const double neutral[4] = {0.5, 1, 1 / 1.5};
    double want[3][4];
    // The generic camera-from-XYZ matrix, wrapped as a DNG matrix for D65, goes through the same
    // conversion as a file's matrix, so the fallback must match it entry for entry.
    ASSERT_TRUE(pelraw::dng_camera_to_srgb(generic, neutral, want));
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < 3; c++) EXPECT_NEAR(state.camera_to_rgb[i][c], want[i][c], 1e-6);
}

TEST(RenderingChoice, TakesTheFirstSourceThatServes) {
    // Each case sets up one source on top of demosaiced(); a source that cannot serve is reported
    // on standard error and the generic matrix is used, while no rendering, document mode, output
    // space 0, or one colour or four with nothing known leave the rendering unchanged.
    const ChoiceCase cases[] = {
        {"the file's DNG matrix", [] { set_dng_matrix(kUsable); }, RenderingSource::file_matrix,
         ""},
        {"a DNG matrix that cannot be inverted", [] { set_dng_matrix(kSingular); },
         RenderingSource::generic,
         "shot.raw: the colour matrix stored in the file cannot be inverted"},
        {"a DNG matrix of four colours for a picture of three",
         [] {
             set_dng_matrix(kUsable);
             // The matrix is still invertible, but its count of colours does not match color_count
             // 3.
             state.dng_colour.colours = 4;
         },
         RenderingSource::generic, "the file's colour matrix is for 4 colours, the picture has 3"},
        {"a maker note's matrix keeping greys grey",
         [] {
             std::memcpy(state.note_colour_matrix, kNoteMatrix, sizeof kNoteMatrix);
             state.has_note_colour_matrix = true;
         },
         RenderingSource::file_matrix, ""},
        {"a maker note's matrix that does not",
         [] {
             std::memcpy(state.note_colour_matrix, kNoteMatrix, sizeof kNoteMatrix);
             // Its third row now sums to 10 - 90 + 400 = 320, not 256, so grey would not map to
             // grey.
             state.note_colour_matrix[2][2] = 400;
             state.has_note_colour_matrix = true;
         },
         RenderingSource::generic, "the maker note's colour matrix does not keep greys grey"},
        {"an Olympus matrix read as the embedded one",
         [] {
             // Divided by 256, each row sums to 1, so this matrix is taken.
             for (int i = 0; i < 3; i++)
                 for (int c = 0; c < 3; c++) state.embedded_matrix[i][c] = kNoteMatrix[i][c] / 256;
         },
         RenderingSource::file_matrix, ""},
        {"the decoder's own matrix", [] { state.keep_camera_colours = 0; },
         RenderingSource::camera_matrix, ""},
        {"nothing known of the camera", [] {}, RenderingSource::generic, ""},
        {"four camera colours and nothing known", [] { state.color_count = 4; },
         RenderingSource::unchanged, ""},
        {"not asked to render", [] { state.render_colours = 0; }, RenderingSource::unchanged, ""},
        {"document mode", [] { state.raw_document_mode = 1; }, RenderingSource::unchanged, ""},
        {"the raw output space", [] { state.output_colour_space = 0; }, RenderingSource::unchanged,
         ""},
        {"one colour", [] { state.color_count = 1; }, RenderingSource::unchanged, ""},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.label);
        demosaiced();
        c.setup();
        // Standard error is captured around choose_rendering alone, so a case with no message must
        // leave it empty.
        testing::internal::CaptureStderr();
        pelraw::choose_rendering(state);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(state.rendering_source, c.source);
        if (*c.message)
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
        // A generic choice must give the generic matrix, and any source that sets the matrix must
        // leave keep_camera_colours at 0.
        if (c.source == RenderingSource::generic) expect_generic_matrix();
        if (c.source != RenderingSource::unchanged && c.source != RenderingSource::camera_matrix)
            EXPECT_EQ(state.keep_camera_colours, 0);
    }
}

TEST(RenderingChoice, AMakersMatrixIsTakenWithRowsOfSumOne) {
    demosaiced();
    std::memcpy(state.note_colour_matrix, kNoteMatrix, sizeof kNoteMatrix);
    state.has_note_colour_matrix = true;
    // The note's rows each sum to 256, so dividing by 256 gives rows of sum 1: 400 / 256 = 1.5625
    // in the corner, and the fourth column is set to 0.
    pelraw::choose_rendering(state);
    for (int i = 0; i < 3; i++) {
        for (int c = 0; c < 3; c++)
            EXPECT_FLOAT_EQ(state.camera_to_rgb[i][c], static_cast<float>(kNoteMatrix[i][c] / 256));
        EXPECT_EQ(state.camera_to_rgb[i][3], 0);
    }
}

// The DNG's matrix for the applied balance: a neutral of that balance stays neutral.
TEST(RenderingChoice, TheFilesMatrixKeepsTheAppliedBalancesNeutral) {
    demosaiced(1.7f, 1.3f);
    set_dng_matrix(kUsable);
    pelraw::choose_rendering(state);
    ASSERT_EQ(state.rendering_source, RenderingSource::file_matrix);
    // The reciprocal of the applied balance is the camera value that balance turns into a neutral;
    // rows of sum 1 then send that neutral to equal RGB.
    const double neutral[4] = {1 / 1.7, 1, 1 / 1.3};
    double want[3][4];
    ASSERT_TRUE(pelraw::dng_camera_to_srgb(state.dng_colour, neutral, want));
    for (int i = 0; i < 3; i++) {
        float sum = 0;
        for (int c = 0; c < 3; c++) {
            EXPECT_NEAR(state.camera_to_rgb[i][c], want[i][c], 1e-6);
            sum += state.camera_to_rgb[i][c];
        }
        EXPECT_NEAR(sum, 1, 1e-6);
    }
}

TEST(RenderingChoice, OutcomeTexts) {
    // Unchanged rendering has no text to report.
    EXPECT_STREQ(pelraw::rendering_text(RenderingSource::unchanged), "");
    EXPECT_STREQ(pelraw::rendering_text(RenderingSource::file_matrix),
                 "colour matrix from the file");
    EXPECT_STREQ(pelraw::rendering_text(RenderingSource::generic), "generic colours");
    EXPECT_STREQ(pelraw::rendering_text(RenderingSource::camera_matrix),
                 "colour matrix of the camera");
    EXPECT_STREQ(pelraw::rendering_text(RenderingSource::preview),
                 "camera colours from its preview");
}

// --- the white balance of a rendered decode

struct BalanceCase {
    const char* label;
    std::function<void()> setup;
    int camera, automatic;  // camera_white_balance and auto_white_balance after the choice
    float presets[3];       // preset_multipliers after it
};

// The generic matrix's daylight multipliers: the inverse of its response to D65.
float generic_daylight(int c) {
    // sRGB white in XYZ is the row sums of xyz_from_rgb; the channel's response to it is its
    // generic row dotted with that white, and the daylight multiplier is the reciprocal, as
    // expect_consistent does with row sums.
    double response = 0;
    for (int k = 0; k < 3; k++) {
        const double white =
            pelraw::xyz_from_rgb[k][0] + pelraw::xyz_from_rgb[k][1] + pelraw::xyz_from_rgb[k][2];
        response += pelraw::kGenericCameraFromXyz[c][k] * white;
    }
    return static_cast<float>(1 / response);
}

TEST(RenderingBalance, AsShotElseDaylightNeverTheAutomaticUnlessAsked) {
    // As-shot multipliers or a grey sample block turn on camera_white_balance unless -a asked for
    // the automatic one, and -r user multipliers turn on neither; preset_multipliers take the
    // generic matrix's daylight only when nothing is known, and stand when the camera gave its own
    // or keep_camera_colours is 0.
    const BalanceCase cases[] = {
        {"as-shot multipliers",
         [] { state.camera_multipliers[0] = 2, state.camera_multipliers[2] = 1.4f; },
         1,
         0,
         {1, 1, 1}},
        {"a block of grey samples", [] { state.white_sample_block[3][4] = 900; }, 1, 0, {1, 1, 1}},
        {"-a with as-shot multipliers",
         [] {
             state.auto_white_balance = 1;
             state.camera_multipliers[0] = 2, state.camera_multipliers[2] = 1.4f;
         },
         0,
         1,
         {1, 1, 1}},
        {"-r",
         [] { state.user_multipliers[0] = 2, state.user_multipliers[2] = 3; },
         0,
         0,
         {1, 1, 1}},
        {"the camera's own daylight multipliers",
         [] { state.preset_multipliers[0] = 1.8f, state.preset_multipliers[2] = 1.25f; },
         0,
         0,
         {1.8f, 1, 1.25f}},
        {"nothing known: the generic matrix's daylight",
         [] {},
         0,
         0,
         {generic_daylight(0), generic_daylight(1), generic_daylight(2)}},
        {"a camera with a matrix of the decoder's: its presets stand",
         [] { state.keep_camera_colours = 0; },
         0,
         0,
         {1, 1, 1}},
        {"not asked to render",
         [] {
             state.render_colours = 0;
             state.camera_multipliers[0] = 2, state.camera_multipliers[2] = 1.4f;
         },
         0,
         0,
         {1, 1, 1}},
    };
    for (const BalanceCase& c : cases) {
        SCOPED_TRACE(c.label);
        reset_engine();
        pelraw::reset_identification_state(state);
        state.render_colours = 1;
        c.setup();
        pelraw::choose_rendering_balance(state);
        EXPECT_EQ(state.camera_white_balance, c.camera);
        EXPECT_EQ(state.auto_white_balance, c.automatic);
        for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(state.preset_multipliers[i], c.presets[i]) << i;
    }
}

// A DNG that gives its white as a chromaticity: the camera's neutral for it, through the
// file's matrix.
TEST(RenderingBalance, AsShotWhiteChromaticityBecomesTheCamerasNeutral) {
    reset_engine();
    pelraw::reset_identification_state(state);
    state.render_colours = 1;
    set_dng_matrix(kUsable);
    // x = 0.40, y = 0.39 with Y = 1 gives XYZ = (0.40/0.39, 1, 0.21/0.39), about (1.026, 1,
    // 0.538).
    state.dng_colour.white_xy[0] = 0.40;
    state.dng_colour.white_xy[1] = 0.39;
    state.dng_colour.has_white_xy = true;
    pelraw::choose_rendering_balance(state);
    EXPECT_EQ(state.camera_white_balance, 1);
    const double white[3] = {0.40 / 0.39, 1, 0.21 / 0.39};
    for (int c = 0; c < 3; c++) {
        double neutral = 0;
        // The camera's neutral is kUsable × white; for red 0.8 × 1.026 - 0.2 - 0.05 × 0.538 ≈
        // 0.594, so its multiplier is about 1.685.
        for (int k = 0; k < 3; k++) neutral += kUsable[c][k] * white[k];
        EXPECT_FLOAT_EQ(state.camera_multipliers[c], static_cast<float>(1 / neutral)) << c;
    }
}

// --- the makers' matrices, from notes written here

// A maker note: `header`, then the directory, its offsets counted from the file's start.
BlobMaker note(std::string header, TiffIfd dir) {
    // The directory's offsets count from the file's start, so it is laid out for the position just
    // after the header the note begins with.
    return [=](uint32_t position, TiffOrder order) {
        Bytes out(header.begin(), header.end());
        const Bytes block =
            write_ifd_block(dir, order, position + static_cast<uint32_t>(header.size()));
        out.insert(out.end(), block.begin(), block.end());
        return out;
    };
}

Bytes camera_with_note(const char* make, const char* model, TiffOrder order, BlobMaker maker) {
    TiffIfd exif;
    // Tag 37500 is the EXIF MakerNote, type 7 (undefined), placed in the EXIF directory that 34665
    // points to.
    exif.blob(37500, 7, maker);
    TiffIfd ifd0;
    ifd0.ascii(271, make).ascii(272, model);
    ifd0.shorts(256, {256}).shorts(257, {64}).shorts(258, {12}).shorts(259, {1});
    // Two bytes per 12-bit sample for a 256 × 64 uncompressed picture.
    ifd0.strip(Bytes(256 * 64 * 2, 0x11));
    ifd0.sub_ifds(34665, {exif});
    return write_tiff({ifd0}, order);
}

// The nine entries of kNoteMatrix, as 16-bit integers.
const std::vector<int16_t> kShorts = {400, -120, -24, -60, 380, -64, 10, -90, 336};

std::vector<uint16_t> as_u16(const std::vector<int16_t>& values) {
    // Negative values wrap, e.g. -120 becomes 65416, and keep their bit pattern when read back as
    // signed.
    return std::vector<uint16_t>(values.begin(), values.end());
}

TiffIfd with_matrix(uint16_t tag, uint16_t type) {
    TiffIfd d;
    // Each value is multiplied by 1000, which is why the Samsung case expects kShorts × 1000; any
    // other type is written as shorts.
    if (type == 9) {  // signed 32-bit words, a blob of the type
        d.blob(tag, 9, [](uint32_t, TiffOrder order) {
            Bytes out;
            for (int16_t v : kShorts) put_u32(out, static_cast<uint32_t>(int32_t{v} * 1000), order);
            return out;
        });
    } else {
        d.shorts(tag, as_u16(kShorts));
    }
    return d;
}

// The Sony SR2SubIFD, enciphered where the file says, holding 0x7800.
Bytes sony_with_matrix(TiffOrder order, const std::vector<int16_t>& values) {
    // The enciphered block sits at offset 4096: the file is padded with zeros up to it and the
    // block appended.
    const uint32_t at = 4096;
    TiffIfd hidden;
    hidden.shorts(0x7800, as_u16(values));
    Bytes block = write_ifd_block(hidden, order, at);
    // The keystream works on 32-bit words, so the block is rounded up to a multiple of 4 bytes,
    // e.g. 42 becomes 44.
    block.resize((block.size() + 3) & ~size_t{3});
    pelraw::SonyKeystream(0x2468ace1).apply(block.data(), block.size() / 4);
    TiffIfd ifd0;
    ifd0.ascii(271, "SONY").ascii(272, "DSLR-A100");
    ifd0.longs(256, {64}).longs(257, {48}).shorts(258, {12}).shorts(259, {1}).strip(
        Bytes(32, 0x55));
    // 29184 and 29185 give the block's offset and length, 29217 the key used for the keystream
    // above.
    ifd0.longs(29184, {at}).longs(29185, {static_cast<uint32_t>(block.size())});
    ifd0.longs(29217, {0x2468ace1});
    Bytes file = write_tiff({ifd0}, order);
    file.resize(at);
    file.insert(file.end(), block.begin(), block.end());
    return file;
}

struct FamilyCase {
    const char* label;
    Bytes file;
    double scale;  // the kept matrix is kShorts times this; 0: none kept
};

TEST(MakerNoteMatrix, EachFamilyIsReadFromItsDocumentedTag) {
    const TiffOrder big = TiffOrder::big, little = TiffOrder::little;
    // Pentax's tag inside a Canon note and a Sony block of eight values instead of nine must keep
    // nothing.
    const FamilyCase cases[] = {
        {"Pentax ColorMatrixA",
         camera_with_note("PENTAX Corporation", "PENTAX K10D", big,
                          note(std::string("AOC\0MM", 6), with_matrix(0x0203, 8))),
         1},
        {"Samsung ColorMatrixSRGB",
         camera_with_note("SAMSUNG", "NX100", little, note("", with_matrix(0xa031, 9))), 1000},
        {"Sony ColorMatrix", sony_with_matrix(little, kShorts), 1},
        {"Sony, big-endian", sony_with_matrix(big, kShorts), 1},
        {"Pentax's tag in another maker's note",
         camera_with_note("Canon", "Canon EOS 400D DIGITAL", little,
                          note("", with_matrix(0x0203, 8))),
         0},
        {"a matrix of eight numbers", sony_with_matrix(little, {1, 2, 3, 4, 5, 6, 7, 8}), 0},
    };
    for (const FamilyCase& c : cases) {
        SCOPED_TRACE(c.label);
        reset_engine();
        identify_bytes(c.file);
        EXPECT_EQ(state.has_note_colour_matrix, c.scale != 0);
        // With scale 0 the loop stops at once, so only kept matrices are compared.
        for (int i = 0; c.scale && i < 9; i++)
            EXPECT_EQ(state.note_colour_matrix[i / 3][i % 3], kShorts[i] * c.scale) << i;
    }
}

// A note's matrix of rationals is no layout the references give: it is not kept.
TEST(MakerNoteMatrix, OtherTypesAreNotKept) {
    TiffIfd d;
    // Nine rationals of 1/1 under Pentax's tag: the type, not the values, is what is refused.
    std::vector<std::pair<uint32_t, uint32_t>> rationals(9, {1, 1});
    d.rationals(0x0203, rationals);
    reset_engine();
    identify_bytes(camera_with_note("PENTAX Corporation", "PENTAX K10D", TiffOrder::big,
                                    note(std::string("AOC\0MM", 6), d)));
    EXPECT_FALSE(state.has_note_colour_matrix);
}

// The DNG colour tags are kept whole, each only with the count its colours give.
TEST(DngColourTags, AreKeptWithTheirCounts) {
    TiffIfd ifd;
    // 50706 is DNGVersion; the IFD is a three-sample LinearRaw image (photometric 34892) carrying
    // DNG colour tags.
    ifd.bytes(50706, {1, 4, 0, 0}).ascii(271, "Pelcam").ascii(272, "Tags");
    ifd.longs(256, {24}).longs(257, {22}).shorts(258, {16, 16, 16}).shorts(259, {1});
    ifd.shorts(262, {34892}).shorts(277, {3});
    ifd.srationals(
        50721, {{8, 10}, {-2, 10}, {0, 1}, {-4, 10}, {12, 10}, {1, 10}, {0, 1}, {2, 10}, {6, 10}});
    ifd.srationals(50722, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}});  // five: not kept
    ifd.srationals(50723, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {2, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}});
    // AnalogBalance (50727) and AsShotNeutral (50728) are unsigned rationals: 11/10, 1, 9/10 and
    // 1/2, 1, 7/10.
    ifd.rationals(50727, {{11, 10}, {1, 1}, {9, 10}});
    ifd.rationals(50728, {{1, 2}, {1, 1}, {7, 10}});
    ifd.rationals(50729, {{3, 10}, {1, 0}});  // a zero denominator: not kept
    // Calibration illuminants 17 and 21 for the first and second slots.
    ifd.shorts(50778, {17}).shorts(50779, {21});
    ifd.srationals(50964, {{1, 2}, {1, 4}, {1, 4}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}});
    // Three 16-bit samples per pixel: 24 × 22 × 6 bytes.
    ifd.strip(Bytes(24 * 22 * 6, 0));
    reset_engine();
    identify_bytes(write_tiff({ifd}, TiffOrder::little));
    const pelraw::DngColour& dng = state.dng_colour;
    // ColorMatrix2 gave five values, not the nine three colours need, so only the first slot is
    // kept.
    EXPECT_EQ(dng.colours, 3);
    EXPECT_TRUE(dng.has_matrix[0]);
    EXPECT_FALSE(dng.has_matrix[1]);
    EXPECT_DOUBLE_EQ(dng.color_matrix[0][1][1], 1.2);
    EXPECT_DOUBLE_EQ(dng.color_matrix[0][2][2], 0.6);
    EXPECT_TRUE(dng.has_calibration[0]);
    // CameraCalibration1's fifth entry, 2/1, lands at [1][1].
    EXPECT_DOUBLE_EQ(dng.calibration[0][1][1], 2);
    EXPECT_TRUE(dng.has_balance);
    EXPECT_DOUBLE_EQ(dng.analog_balance[2], 0.9);
    EXPECT_TRUE(dng.has_neutral);
    EXPECT_DOUBLE_EQ(dng.neutral[2], 0.7);
    // AsShotWhiteXY's zero denominator drops the whole tag.
    EXPECT_FALSE(dng.has_white_xy);
    EXPECT_EQ(dng.illuminant[0], 17);
    EXPECT_EQ(dng.illuminant[1], 21);
    EXPECT_TRUE(dng.has_forward[0]);
    // ForwardMatrix1's second entry is 1/4.
    EXPECT_DOUBLE_EQ(dng.forward_matrix[0][0][1], 0.25);
}

}  // namespace
