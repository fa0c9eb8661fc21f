// Raw files decoded end to end through the entry: outputs, options, thumbnails, bad input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "engine/thread_pool.h"
#include "engine/state.h"
#include "tests/common/test_files.h"
#include "tests/engine/engine_run.h"
#include "tests/engine/fixtures/tiff_writer.h"

using namespace pelmora_test;
namespace fs = std::filesystem;

namespace {

// Every expected output size below follows from these 24 by 22 sites.
constexpr int kWidth = 24, kHeight = 22;

// Each value encodes its position. For example, row 1, column 5, channel 0 gives 1000 + 50 + 0 + 1
// = 1051, so a misplaced sample shows where it came from. The largest value, row 21, column 23,
// channel 2, is 21233, which still fits in 16 bits.
unsigned sample(int row, int col, int c) { return row * 1000u + col * 10u + c + 1; }

// Samples are interleaved by channel at each site, and each 16-bit value is stored low byte first
// to match the little-endian file.
Bytes full_colour_samples() {
    Bytes data;
    for (int r = 0; r < kHeight; r++)
        for (int c = 0; c < kWidth; c++)
            for (int ch = 0; ch < 3; ch++) {
                data.push_back(static_cast<uint8_t>(sample(r, c, ch)));
                data.push_back(static_cast<uint8_t>(sample(r, c, ch) >> 8));
            }
    return data;
}

// Builds a single image directory of the requested sample count. The model text "Mosaic" or
// "Linear" reappears in the loading message. A one-sample image, or one with mosaic set, also gets
// the 2×2 pattern tags.
TiffIfd dng_ifd(int samples, Bytes data, bool mosaic = false) {
    TiffIfd ifd;
    ifd.bytes(50706, {1, 1, 0, 0})
        .ascii(271, "Maker")
        .ascii(272, mosaic || samples == 1 ? "Mosaic" : "Linear")
        .longs(256, {kWidth})
        .longs(257, {kHeight})
        .shorts(258, std::vector<uint16_t>(samples, 16))
        .shorts(259, {1})
        .shorts(277, {static_cast<uint16_t>(samples)});
    if (mosaic || samples == 1) ifd.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2});
    // A colour matrix, so that conversion to an output space (and its profile) takes place.
    ifd.srationals(50721, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}});
    ifd.strip(std::move(data));
    return ifd;
}

Bytes full_colour_dng() {
    return write_tiff({dng_ifd(3, full_colour_samples())}, TiffOrder::little);
}

// Each 2×2 cell repeats four levels chosen by the parity of row and column: (0,0) 1000, (0,1)
// 1100, (1,0) 1200, (1,1) 1300.
Bytes mosaic_dng() {
    Bytes data;
    for (int r = 0; r < kHeight; r++)
        for (int c = 0; c < kWidth; c++) {
            unsigned v = 1000 + 100 * ((r & 1) * 2 + (c & 1));
            data.push_back(static_cast<uint8_t>(v));
            data.push_back(static_cast<uint8_t>(v >> 8));
        }
    return write_tiff({dng_ifd(1, data)}, TiffOrder::little);
}

// PPM and PGM files with a maximum of 65535 store each sample as two bytes, high byte first.
unsigned be16(const Bytes& b, size_t at) { return b[at] << 8 | b[at + 1]; }

class DecodeTest : public testing::Test {
protected:
    void SetUp() override {
        // The engine keeps state between runs in the same process, so each test starts from a
        // reset. Outputs are always named shot plus an extension, because the input is shot.dng.
        reset_engine();
        input_ = dir_.file("shot.dng");
    }
    std::string output(const char* extension) const {
        return dir_.file(std::string("shot") + extension);
    }
    // Counting entries shows whether a temporary or partial output was left beside the input.
    int files_in_dir() const {
        int n = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path())) n++;
        return n;
    }
    TempDir dir_;
    std::string input_;
};

TEST_F(DecodeTest, FullColourDngInDocumentModeGivesTheStoredSamples) {
    write_file(input_, full_colour_dng());
    // -D with -4 writes the stored samples unchanged at 16 bits, so each must equal sample() at
    // its place. The file holds 15 header bytes plus 24 × 22 × 6 bytes.
    EngineRun run = run_engine({"pelraw", "-D", "-4", input_});
    EXPECT_EQ(run.result, 0) << run.err;
    Bytes ppm = read_file(output(".ppm"));
    const std::string header = "P6\n24 22\n65535\n";
    ASSERT_EQ(ppm.size(), header.size() + kWidth * kHeight * 6);
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + header.size()), header);
    for (int r = 0; r < kHeight; r++)
        for (int c = 0; c < kWidth; c++)
            for (int ch = 0; ch < 3; ch++)
                ASSERT_EQ(be16(ppm, header.size() + ((r * kWidth + c) * 3 + ch) * 2),
                          sample(r, c, ch))
                    << r << "," << c << "," << ch;
}

struct LevelCase {
    const char* name;
    std::vector<std::string> options;
    int row, col;  // output position
    // The expected value is the first channel of the pixel at row and col.
    unsigned expected;
};

class OptionsOnLevels : public DecodeTest, public testing::WithParamInterface<LevelCase> {};

// Unit multipliers and the raw output space leave only levels and geometry to act.
TEST_P(OptionsOnLevels, ReachTheWrittenSamples) {
    write_file(input_, full_colour_dng());
    // -r 1 1 1 1 sets unit multipliers and -o 0 keeps the raw space. Only the options in the case
    // then change the value read at row, col.
    std::vector<std::string> arguments = {"pelraw", "-r", "1", "1", "1", "1", "-o", "0", "-4"};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    arguments.push_back(input_);
    EngineRun run = run_engine(arguments);
    ASSERT_EQ(run.result, 0) << run.err;
    Bytes ppm = read_file(output(".ppm"));
    const size_t header = std::string("P6\n24 22\n65535\n").size();
    ASSERT_EQ(ppm.size(), header + kWidth * kHeight * 6);
    // Each pixel takes 6 bytes, so (row × 24 + col) × 6 after the header is its first channel.
    EXPECT_EQ(be16(ppm, header + (GetParam().row * kWidth + GetParam().col) * 6),
              GetParam().expected);
}

// With black 1000 and white 2000, sample(1,5,0) = 1051 becomes 51/1000 × 65535 ≈ 3342.
// sample(0,3,0) = 31 lies below black and becomes 0, and sample(2,0,0) = 2001 lies above white and
// clips to 65535. With -t 3 the first output pixel is the last stored one.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionsOnLevels,
    testing::Values(
        LevelCase{"untouched", {}, 1, 5, sample(1, 5, 0)},
        LevelCase{
            "black_and_white_given", {"-k", "1000", "-S", "2000"}, 1, 5, 3342},  // 51 x 65.535
        LevelCase{"below_black_is_zero", {"-k", "1000", "-S", "2000"}, 0, 3, 0},
        LevelCase{"above_white_clips", {"-k", "1000", "-S", "2000"}, 2, 0, 65535},
        LevelCase{"turned_half_round", {"-t", "3"}, 0, 0, sample(kHeight - 1, kWidth - 1, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodeTest, ProgressMessagesOfAFullDecode) {
    write_file(input_, full_colour_dng());
    // -v writes progress to the error stream, -H 2 gives the blending message and -o 2 gives the
    // Adobe RGB conversion. Without -4 the output is 8-bit with a maximum of 255.
    EngineRun run = run_engine({"pelraw", "-v", "-H", "2", "-o", "2", input_});
    EXPECT_EQ(run.result, 0) << run.err;
    for (const char* line :
         {"Loading Maker Linear image from ",
          "Scaling with darkness 0, saturation 65535, and\nmultipliers", "Blending highlights...\n",
          "Converting to Adobe RGB (1998) colorspace...\n", "Writing data to "})
        EXPECT_NE(run.err.find(line), std::string::npos) << line;
    Bytes ppm = read_file(output(".ppm"));
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 13), "P6\n24 22\n255\n");
}

TEST_F(DecodeTest, TiffOutputOpensInAReaderWithProfileAndExif) {
    write_file(input_, full_colour_dng());
    EngineRun run = run_engine({"pelraw", "-T", "-4", input_});
    ASSERT_EQ(run.result, 0) << run.err;
    const std::string tiff = output(".tiff");
    Bytes bytes = read_file(tiff);
    // The size is fixed: 1376 bytes besides the 476-byte profile and the 24 × 22 × 6 bytes of
    // 16-bit samples.
    EXPECT_EQ(bytes.size(), 1376u + 476u + kWidth * kHeight * 6u);
    const std::string report = dir_.file("tiffinfo.txt");
    // tiffinfo from libtiff must read the file and exit with 0. Its messages go into the same
    // report, and searching for "rror" catches both "Error" and "error".
    int status = std::system(("tiffinfo -D " + tiff + " >" + report + " 2>&1").c_str());
    std::string text;
    for (uint8_t b : read_file(report)) text += static_cast<char>(b);
    ASSERT_EQ(status, 0) << text;
    EXPECT_EQ(text.find("rror"), std::string::npos) << text;
    for (const char* field : {"Image Width: 24 Image Length: 22", "Bits/Sample: 16",
                              "Samples/Pixel: 3", "ICC Profile: <present>, 476 bytes",
                              "Software: pelraw v1.00", "Make: Maker", "EXIFIFDOffset"})
        EXPECT_NE(text.find(field), std::string::npos) << field << "\n" << text;
}

TEST_F(DecodeTest, MosaicDecodesToFullColourWithEveryMethodAndAtHalfSize) {
    write_file(input_, mosaic_dng());
    // Each -q value selects an interpolation that is named in the verbose messages. Every method
    // must still give a full-colour 8-bit 24×22 image: 13 header bytes plus 3 bytes per site.
    const std::pair<const char*, const char*> methods[] = {{"0", "Bilinear interpolation...\n"},
                                                           {"1", "VNG interpolation...\n"},
                                                           {"2", "PPG interpolation...\n"},
                                                           {"3", "AHD interpolation...\n"}};
    for (const auto& [quality, message] : methods) {
        reset_engine();
        EngineRun run = run_engine({"pelraw", "-v", "-q", quality, input_});
        EXPECT_EQ(run.result, 0) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << quality << run.err;
        Bytes ppm = read_file(output(".ppm"));
        EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 13), "P6\n24 22\n255\n") << quality;
        EXPECT_EQ(ppm.size(), 13u + 24 * 22 * 3) << quality;
    }
    reset_engine();

    // -h halves each side, so 24×22 becomes 12×11.
    EngineRun half = run_engine({"pelraw", "-h", input_});
    EXPECT_EQ(half.result, 0) << half.err;
    Bytes ppm = read_file(output(".ppm"));
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 13), "P6\n12 11\n255\n");
    EXPECT_EQ(ppm.size(), 13u + 12 * 11 * 3);
}

// Several writer blocks and bands of every step: the file is the one-thread file whatever the
// thread count, turned or not, 8 or 16 bits.
TEST_F(DecodeTest, WholeDecodeIsTheSameFileWhateverTheThreadCount) {
    // At 600×300 the work spans several bands and writer blocks. The values vary with position and
    // with 40-row by 50-column blocks, so any misplaced band changes the file.
    constexpr int kBigWidth = 600, kBigHeight = 300;
    Bytes data;
    for (int r = 0; r < kBigHeight; r++)
        for (int c = 0; c < kBigWidth; c++) {
            unsigned v = 500 + (r * 7 + c * 13 + (r / 40) * (c / 50) * 97) % 3000;
            data.push_back(static_cast<uint8_t>(v));
            data.push_back(static_cast<uint8_t>(v >> 8));
        }
    TiffIfd ifd = dng_ifd(1, data);
    ifd.longs(256, {kBigWidth}).longs(257, {kBigHeight});
    write_file(input_, write_tiff({ifd}, TiffOrder::little));
    const std::vector<std::vector<std::string>> option_sets = {{},
                                                               {"-T", "-4"},
                                                               {"-t", "5"},
                                                               {"-4", "-t", "3"},
                                                               {"-q", "0", "-t", "6"},
                                                               {"-D", "-4", "-t", "3"}};
    for (const auto& options : option_sets) {
        std::vector<std::string> arguments = {"pelraw"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(input_);
        // -T gives .tiff, and -D on this mosaic gives a one-channel .pgm. Every other set gives
        // .ppm.
        const bool document = !options.empty() && options[0] == "-D";
        const char* extension = options.size() == 2 && options[0] == "-T" ? ".tiff"
                                : document                                ? ".pgm"
                                                                          : ".ppm";
        Bytes files[2];
        for (int i = 0; i < 2; i++) {
            reset_engine();
            // The first run uses one thread and the second three. Afterwards the count is set back
            // to 0 so that later tests get the default size.
            pelraw::set_engine_thread_count(i == 0 ? 1 : 3);
            EngineRun run = run_engine(arguments);
            EXPECT_EQ(run.result, 0) << run.err;
            files[i] = read_file(output(extension));
        }
        pelraw::set_engine_thread_count(0);
        SCOPED_TRACE(testing::Message() << options.size() << " options, first "
                                        << (options.empty() ? "" : options[0]));
        // This lower bound holds only if the whole image was written: 2 bytes per site for the
        // one-channel file, otherwise at least 3.
        EXPECT_GT(files[0].size(), size_t{kBigWidth} * kBigHeight * (document ? 2 : 3));
        EXPECT_TRUE(files[0] == files[1]);
        if (!document) continue;
        // Turned half a turn: the last stored sample comes first, every row in its place.
        const size_t header = files[0].size() - size_t{kBigWidth} * kBigHeight * 2;
        for (size_t i = 0; i < size_t{kBigWidth} * kBigHeight; i++) {
            // A half turn reverses the sample order. Output sample i is stored sample 179999 − i,
            // read low byte first from data; for example, output 0 is the last stored sample.
            size_t from = (size_t{kBigWidth} * kBigHeight - 1 - i) * 2;
            ASSERT_EQ(be16(files[0], header + 2 * i), unsigned(data[from] | data[from + 1] << 8))
                << "sample " << i;
        }
    }
}

TEST_F(DecodeTest, DocumentModeOnAMosaicWritesOneChannel) {
    write_file(input_, mosaic_dng());
    reset_engine();
    EngineRun run = run_engine({"pelraw", "-D", "-4", input_});
    EXPECT_EQ(run.result, 0) << run.err;
    Bytes pgm = read_file(output(".pgm"));
    const std::string header = "P5\n24 22\n65535\n";
    ASSERT_EQ(pgm.size(), header.size() + kWidth * kHeight * 2);
    // In document mode each site keeps its one stored level: (0,0) is 1000, (0,1) is 1100, and
    // (1,1), at byte offset (24 + 1) × 2, is 1300.
    EXPECT_EQ(be16(pgm, header.size()), 1000u);
    EXPECT_EQ(be16(pgm, header.size() + 2), 1100u);
    EXPECT_EQ(be16(pgm, header.size() + kWidth * 2 + 2), 1300u);
}

TEST_F(DecodeTest, StandardOutputCarriesTheImage) {
    write_file(input_, full_colour_dng());
    // -c sends the image to standard output, so the folder must hold only the input.
    EngineRun run = run_engine({"pelraw", "-c", "-D", input_});
    EXPECT_EQ(run.result, 0) << run.err;
    EXPECT_EQ(run.out.find("g_image_path("), 0u);
    EXPECT_NE(run.out.find("P6\n24 22\n255\n"), std::string::npos);
    EXPECT_EQ(files_in_dir(), 1);
}

// A full disk must not pass for success nor leave a cut image under the output's name.
TEST_F(DecodeTest, WriteErrorIsReportedAndLeavesNoFile) {
    write_file(input_, full_colour_dng());
    // SIGXFSZ is ignored so that going past the file size limit makes the write fail with "File
    // too large" instead of ending the process. The 1000-byte limit is far below the 16-bit image.
    // The limit and the handler are restored before the checks.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    EngineRun run = run_engine({"pelraw", "-4", input_});
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.err, output(".ppm") + ": File too large\n");
    // Only the input remains: neither a temporary file nor a cut-off output is left behind.
    EXPECT_EQ(files_in_dir(), 1);
}

TEST_F(DecodeTest, OutputThatCannotBeCreatedIsReported) {
    write_file(input_, full_colour_dng());
    // A folder already has the output's name, so the file cannot be created. The error must name
    // the output, and the folder must survive untouched.
    fs::create_directory(output(".ppm"));  // the name is taken by a folder
    EngineRun run = run_engine({"pelraw", input_});
    EXPECT_EQ(run.result, 1);
    EXPECT_NE(run.err.find(output(".ppm") + ": "), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_directory(output(".ppm")));
    EXPECT_EQ(files_in_dir(), 2);
}

TEST_F(DecodeTest, ImageNumberBeyondTheFileIsReportedAndDecodingGoesOn) {
    write_file(input_, full_colour_dng());
    // Image 3 does not exist. The message names the request, and a .ppm output is still written.
    EngineRun run = run_engine({"pelraw", "-s", "3", "-D", input_});
    EXPECT_EQ(run.err, input_ + ": \"-s 3\" requests a nonexistent image!\n");
    EXPECT_TRUE(fs::exists(output(".ppm")));
}

TEST_F(DecodeTest, DarkFrameOfTheWrongSizeIsRejectedAndTheImageStillWritten) {
    write_file(input_, full_colour_dng());
    const std::string dark = dir_.file("dark.pgm");
    // The header says 10×10, and the 200 zero bytes are its 16-bit samples. This size differs from
    // the 24×22 input, so the dark frame is rejected.
    write_file(dark, std::string("P5\n10 10\n65535\n") + std::string(200, '\0'));
    EngineRun run = run_engine({"pelraw", "-K", dark, input_});
    EXPECT_EQ(run.err, dark + " has the wrong dimensions!\n");
    EXPECT_TRUE(fs::exists(output(".ppm")));
}

TEST_F(DecodeTest, RawThumbnailIsExtractedAsPpm) {
    Bytes thumb;
    // The preview is 16×12 with 3 channels of varying bytes. It is stored uncompressed at 8 bits
    // in a second directory after the raw image.
    for (int i = 0; i < 16 * 12 * 3; i++) thumb.push_back(static_cast<uint8_t>(i * 7));
    TiffIfd preview;
    preview.longs(256, {16})
        .longs(257, {12})
        .shorts(258, {8, 8, 8})
        .shorts(259, {1})
        .shorts(277, {3})
        .strip(thumb);
    write_file(input_, write_tiff({dng_ifd(3, full_colour_samples()), preview}, TiffOrder::little));
    EngineRun run = run_engine({"pelraw", "-e", input_});
    EXPECT_EQ(run.result, 0) << run.err;
    // -e writes the thumbnail as .thumb.ppm: a 13-byte header followed by the stored bytes
    // unchanged.
    Bytes ppm = read_file(output(".thumb.ppm"));
    const std::string header = "P6\n16 12\n255\n";
    ASSERT_EQ(ppm.size(), header.size() + thumb.size());
    EXPECT_TRUE(std::equal(thumb.begin(), thumb.end(), ppm.begin() + header.size()));
}

// With -U the decoded image and the extracted preview go into the output folder, those of a
// folder run's subfolder into the same subfolder there.
TEST_F(DecodeTest, ImagesAndPreviewsGoIntoTheOutputFolder) {
    TiffIfd preview;
    preview.longs(256, {16}).longs(257, {12}).shorts(258, {8, 8, 8}).shorts(259, {1});
    preview.shorts(277, {3}).strip(Bytes(16 * 12 * 3, 7));
    write_file(input_, write_tiff({dng_ifd(3, full_colour_samples()), preview}, TiffOrder::little));
    // A copy inside tree/sub lets the folder run show that a subfolder's output goes into the same
    // subfolder under out.
    fs::create_directories(dir_.file("tree/sub"));
    fs::copy_file(input_, dir_.file("tree/sub/shot.dng"));
    const std::string out = dir_.file("out");
    const std::vector<std::string> runs[] = {
        {"pelraw", "-D", "-4", "-U", out, input_},
        {"pelraw", "-e", "-U", out, input_},
        {"pelraw", "-D", "-4", "-Y", "-U", out, "-L", dir_.file("tree")},
    };
    for (const auto& arguments : runs) {
        EngineRun run = run_engine(arguments);
        EXPECT_EQ(run.result, 0) << run.err;
    }
    EXPECT_EQ(fs::file_size(dir_.file("out/shot.ppm")),
              std::string("P6\n24 22\n65535\n").size() + kWidth * kHeight * 6);
    EXPECT_EQ(read_file(dir_.file("out/sub/shot.ppm")), read_file(dir_.file("out/shot.ppm")));
    EXPECT_EQ(read_file(dir_.file("out/shot.thumb.ppm")).size(),
              std::string("P6\n16 12\n255\n").size() + 16 * 12 * 3);
    // The inputs' folders must stay untouched: only out is added, and tree/sub still holds just
    // its input.
    EXPECT_EQ(file_names(dir_.path()), (std::set<std::string>{"shot.dng", "tree", "out"}));
    EXPECT_EQ(file_names(out), (std::set<std::string>{"shot.ppm", "shot.thumb.ppm", "sub"}));
    EXPECT_EQ(file_names(dir_.file("tree/sub")), std::set<std::string>{"shot.dng"});
}

TEST_F(DecodeTest, StripPastTheEndOfTheFileIsReportedOnce) {
    Bytes data = full_colour_samples();
    // Half the strip is missing, so the decode reports the short file once, still exits with 0 and
    // writes a full-size image.
    data.resize(data.size() / 2);
    write_file(input_, write_tiff({dng_ifd(3, data)}, TiffOrder::little));
    EngineRun run = run_engine({"pelraw", "-D", "-4", input_});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.err, input_ + ": Unexpected end of file\n");
    Bytes ppm = read_file(output(".ppm"));
    const size_t header = std::string("P6\n24 22\n65535\n").size();
    ASSERT_EQ(ppm.size(), header + kWidth * kHeight * 6);
    EXPECT_EQ(be16(ppm, header), sample(0, 0, 0));
    EXPECT_EQ(be16(ppm, ppm.size() - 2), 0u);  // the rows the file lacks stay black
}

// Two samples per site are two raw images; "-s all" writes each under its number.
TEST_F(DecodeTest, EveryImageOfAFileIsWrittenUnderItsNumber) {
    // Each site stores 100 then 2000. With mosaic set, the two samples are decoded as two images.
    Bytes data;
    for (int i = 0; i < kWidth * kHeight; i++)
        for (unsigned v : {100u, 2000u})
            data.push_back(static_cast<uint8_t>(v)), data.push_back(static_cast<uint8_t>(v >> 8));
    write_file(input_, write_tiff({dng_ifd(2, data, true)}, TiffOrder::little));
    // -s all writes image 0 as shot_0.pgm and image 1 as shot_1.pgm.
    EngineRun run = run_engine({"pelraw", "-s", "all", "-D", "-4", input_});
    EXPECT_EQ(run.result, 0) << run.err;
    const std::string header = "P5\n24 22\n65535\n";
    Bytes first = read_file(output("_0.pgm")), second = read_file(output("_1.pgm"));
    ASSERT_EQ(first.size(), header.size() + kWidth * kHeight * 2);
    ASSERT_EQ(second.size(), first.size());
    // Offset 30 is site 15 of row 0. Every site holds 100 in the first image and 2000 in the
    // second.
    EXPECT_EQ(be16(first, header.size() + 30), 100u);
    EXPECT_EQ(be16(second, header.size() + 30), 2000u);
}

TEST_F(DecodeTest, JpegPreviewIsExtractedWithAnExifBlock) {
    // Tag 513 points at the 16×12 JPEG stored in the file, and tag 514 gives its byte length.
    Bytes jpeg = baseline_jpeg(16, 12);
    TiffIfd preview;
    preview.longs(256, {16})
        .longs(257, {12})
        .shorts(258, {8, 8, 8})
        .shorts(259, {6})
        .shorts(277, {3})
        .offset_to(513, jpeg)
        .longs(514, {static_cast<uint32_t>(jpeg.size())});
    write_file(input_, write_tiff({dng_ifd(3, full_colour_samples()), preview}, TiffOrder::little));
    EngineRun run = run_engine({"pelraw", "-e", input_});
    EXPECT_EQ(run.result, 0) << run.err;
    Bytes thumb = read_file(output(".thumb.jpg"));
    // The output is the JPEG with a 1386-byte block inserted after its first two bytes. Bytes 6 to
    // 11 read "Exif\0\0", and the JPEG from its third byte onward starts at 2 + 1386 = 1388.
    ASSERT_EQ(thumb.size(), jpeg.size() + 1386);
    EXPECT_EQ(std::string(thumb.begin() + 6, thumb.begin() + 12), std::string("Exif\0\0", 6));
    EXPECT_TRUE(std::equal(jpeg.begin() + 2, jpeg.end(), thumb.begin() + 1388));
}

TEST_F(DecodeTest, FileWithoutThumbnailSaysSo) {
    write_file(input_, full_colour_dng());
    // With no preview directory, -e fails with exit code 1 and a message naming the input.
    EngineRun run = run_engine({"pelraw", "-e", input_});
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.err, input_ + " has no thumbnail.\n");
}

}  // namespace
