// Raw files decoded end to end through the entry: outputs, options, thumbnails, bad input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "engine/base/thread_pool.h"
#include "engine/raw/state/state.h"
#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/msb_bits.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 24, kHeight = 22;

unsigned sample(int row, int col, int c) { return row * 1000u + col * 10u + c + 1; }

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

// An uncompressed DNG directory without its colour matrix and image data.
TiffIfd dng_head(int width, int height, int bits, int samples, bool mosaic = false) {
    // Builds the entries shared by every test picture. The model text tracks the same condition
    // that adds the two mosaic entries, so any one-sample or mosaic-flagged picture is named
    // "Mosaic" and the rest "Linear", which the progress-message test looks for.
    TiffIfd ifd;
    ifd.bytes(50706, {1, 1, 0, 0})
        .ascii(271, "Maker")
        .ascii(272, mosaic || samples == 1 ? "Mosaic" : "Linear")
        .longs(256, {static_cast<uint32_t>(width)})
        .longs(257, {static_cast<uint32_t>(height)})
        .shorts(258, std::vector<uint16_t>(samples, static_cast<uint16_t>(bits)))
        .shorts(259, {1})
        .shorts(277, {static_cast<uint16_t>(samples)});
    // Only one-sample pictures or those with the mosaic flag get these entries, so the two-sample
    // file of the numbered-images test passes true to get them.
    if (mosaic || samples == 1) ifd.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2});
    return ifd;
}

// The bits and size are fixed at 16 and kWidth x kHeight; callers that need another size add width
// and height entries after this call.
TiffIfd dng_ifd(int samples, Bytes data, bool mosaic = false) {
    TiffIfd ifd = dng_head(kWidth, kHeight, 16, samples, mosaic);
    // A colour matrix, so that conversion to an output space (and its profile) takes place.
    ifd.srationals(50721, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}});
    // The strip takes whatever bytes it is given, so a buffer cut short yields a strip that ends
    // before the picture does.
    ifd.strip(std::move(data));
    return ifd;
}

// Three 16-bit samples per site in a little-endian file, so a document-mode decode can be compared
// with sample() value for value.
Bytes full_colour_dng() {
    return write_tiff({dng_ifd(3, full_colour_samples())}, TiffOrder::little);
}

Bytes mosaic_dng() {
    Bytes data;
    for (int r = 0; r < kHeight; r++)
        for (int c = 0; c < kWidth; c++) {
            // Each 2 x 2 cell holds one value per position: (0,0) gives 1000, (0,1) gives 1100,
            // (1,0) gives 1200 and (1,1) gives 1300.
            unsigned v = 1000 + 100 * ((r & 1) * 2 + (c & 1));
            data.push_back(static_cast<uint8_t>(v));
            data.push_back(static_cast<uint8_t>(v >> 8));
        }
    return write_tiff({dng_ifd(1, data)}, TiffOrder::little);
}

// Output images store 16-bit samples most significant byte first, while the input files are
// little-endian, so outputs are read with this and inputs by hand.
unsigned be16(const Bytes& b, size_t at) { return b[at] << 8 | b[at + 1]; }

class DecodeTest : public testing::Test {
protected:
    // The engine's state is reset before every test, and again between runs inside one test, so
    // options or counters from an earlier run cannot leak into the next.
    void SetUp() override {
        reset_engine();
        // Every output is named after the "shot" stem next to the input, which is what output()
        // rebuilds.
        input_ = dir_.file("shot.dng");
    }
    std::string output(const char* extension) const {
        return dir_.file(std::string("shot") + extension);
    }
    // Counts every entry in the temporary folder, the input included, so a count of 1 means the
    // run left no output, partial file or temporary behind.
    int files_in_dir() const {
        int n = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path())) n++;
        return n;
    }
    TempDir dir_;
    std::string input_;
};

// With -D and -4 no scaling or conversion acts, so the PPM holds 24 x 22 x 3 big-endian words
// equal to the stored ones, after a 15-byte header.
TEST_F(DecodeTest, FullColourDngInDocumentModeGivesTheStoredSamples) {
    write_file(input_, full_colour_dng());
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

// One row of the levels table: the extra options, the output pixel whose first channel is checked,
// and the value it must hold.
struct LevelCase {
    const char* name;
    std::vector<std::string> options;
    int row, col;  // output position
    unsigned expected;
};

class OptionsOnLevels : public DecodeTest, public testing::WithParamInterface<LevelCase> {};

// Unit multipliers and the raw output space leave only levels and geometry to act.
TEST_P(OptionsOnLevels, ReachTheWrittenSamples) {
    write_file(input_, full_colour_dng());
    // The case's options are appended after these fixed ones and before the input name.
    std::vector<std::string> arguments = {"pelraw", "-r", "1", "1", "1", "1", "-o", "0", "-4"};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    arguments.push_back(input_);
    EngineRun run = run_engine(arguments);
    ASSERT_EQ(run.result, 0) << run.err;
    Bytes ppm = read_file(output(".ppm"));
    const size_t header = std::string("P6\n24 22\n65535\n").size();
    ASSERT_EQ(ppm.size(), header + kWidth * kHeight * 6);
    // Each pixel takes 6 bytes, so the first channel of (row, col) is at header + (row x 24 + col)
    // x 6.
    EXPECT_EQ(be16(ppm, header + (GetParam().row * kWidth + GetParam().col) * 6),
              GetParam().expected);
}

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
    // Without -4 the output is 8 bits, hence the 255 maximum in the header checked below.
    EngineRun run = run_engine({"pelraw", "-v", "-H", "2", "-o", "2", input_});
    EXPECT_EQ(run.result, 0) << run.err;
    for (const char* line :
         {"Loading Maker Linear image from ",
          "Scaling with darkness 0, saturation 65535, and\nmultipliers", "Blending highlights...\n",
          "Converting to Adobe RGB (1998) colorspace...\n", "Writing data to "})
        EXPECT_NE(run.err.find(line), std::string::npos) << line;
    Bytes ppm = read_file(output(".ppm"));
    // The header "P6\n24 22\n255\n" is exactly 13 bytes long.
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 13), "P6\n24 22\n255\n");
}

TEST_F(DecodeTest, TiffOutputOpensInAReaderWithProfileAndExif) {
    write_file(input_, full_colour_dng());
    EngineRun run = run_engine({"pelraw", "-T", "-4", input_});
    ASSERT_EQ(run.result, 0) << run.err;
    const std::string tiff = output(".tiff");
    Bytes bytes = read_file(tiff);
    // The expected size is the 1376 bytes of structure plus the 476-byte profile that tiffinfo
    // reports, plus 6 bytes per pixel.
    EXPECT_EQ(bytes.size(), 1376u + 476u + kWidth * kHeight * 6u);
    const std::string report = dir_.file("tiffinfo.txt");
    // Runs the tiffinfo tool through the shell, so it must be on the path; both of its streams go
    // to the report, where "rror" catches both "Error" and "error".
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

// Text entries count their own characters and one NUL, the shortest inside the entry: a
// reader warns of nothing.
TEST_F(DecodeTest, TiffOutputTextsReadWithoutAWarning) {
    TiffIfd ifd = dng_ifd(3, full_colour_samples());
    ifd.ascii(270, "A scene").ascii(315, "Al");
    write_file(input_, write_tiff({ifd}, TiffOrder::little));
    EngineRun run = run_engine({"pelraw", "-T", "-4", input_});
    ASSERT_EQ(run.result, 0) << run.err;
    const std::string report = dir_.file("tiffinfo.txt"), warnings = dir_.file("warnings.txt");
    // Standard error goes to its own file here, so that any warning from the reader makes that
    // file non-empty.
    int status =
        std::system(("tiffinfo " + output(".tiff") + " >" + report + " 2>" + warnings).c_str());
    std::string text, warned;
    for (uint8_t b : read_file(report)) text += static_cast<char>(b);
    for (uint8_t b : read_file(warnings)) warned += static_cast<char>(b);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(warned, "");
    for (const char* field : {"ImageDescription: A scene\n", "Make: Maker\n", "Model: Linear\n",
                              "Software: pelraw v1.00\n", "Artist: Al\n"})
        EXPECT_NE(text.find(field), std::string::npos) << field << "\n" << text;
}

// Each -q value must log its own method's message and still give a full-size 8-bit picture; -h
// halves 24 x 22 to 12 x 11.
TEST_F(DecodeTest, MosaicDecodesToFullColourWithEveryMethodAndAtHalfSize) {
    write_file(input_, mosaic_dng());
    const std::pair<const char*, const char*> methods[] = {{"0", "Bilinear interpolation...\n"},
                                                           {"1", "VNG interpolation...\n"},
                                                           {"2", "PPG interpolation...\n"},
                                                           {"3", "AHD interpolation...\n"}};
    for (const auto& [quality, message] : methods) {
        // Reset between methods, so that each run starts from a fresh engine.
        reset_engine();
        EngineRun run = run_engine({"pelraw", "-v", "-q", quality, input_});
        EXPECT_EQ(run.result, 0) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << quality << run.err;
        Bytes ppm = read_file(output(".ppm"));
        EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 13), "P6\n24 22\n255\n") << quality;
        EXPECT_EQ(ppm.size(), 13u + 24 * 22 * 3) << quality;
    }
    reset_engine();

    EngineRun half = run_engine({"pelraw", "-h", input_});
    EXPECT_EQ(half.result, 0) << half.err;
    Bytes ppm = read_file(output(".ppm"));
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 13), "P6\n12 11\n255\n");
    EXPECT_EQ(ppm.size(), 13u + 12 * 11 * 3);
}

// Several writer blocks and bands of every step: the file is the one-thread file whatever the
// thread count, turned or not, 8 or 16 bits.
TEST_F(DecodeTest, WholeDecodeIsTheSameFileWhateverTheThreadCount) {
    // 600 x 300 sites are large enough to span several writer blocks and bands.
    constexpr int kBigWidth = 600, kBigHeight = 300;
    Bytes data;
    for (int r = 0; r < kBigHeight; r++)
        for (int c = 0; c < kBigWidth; c++) {
            // Values stay within 500..3499; the (r / 40) x (c / 50) term changes the pattern from
            // block to block, so a band written at the wrong place shows up.
            unsigned v = 500 + (r * 7 + c * 13 + (r / 40) * (c / 50) * 97) % 3000;
            data.push_back(static_cast<uint8_t>(v));
            data.push_back(static_cast<uint8_t>(v >> 8));
        }
    TiffIfd ifd = dng_ifd(1, data);
    // Replaces the 24 x 22 size that dng_ifd set; the size check below holds only if the decoder
    // reads these values.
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
        // Only the "-D" set takes document mode; the picture has one channel, so document output
        // is a PGM, exactly {"-T", "-4"} gives a TIFF, and every other set gives a PPM.
        const bool document = !options.empty() && options[0] == "-D";
        const char* extension = options.size() == 2 && options[0] == "-T" ? ".tiff"
                                : document                                ? ".pgm"
                                                                          : ".ppm";
        Bytes files[2];
        for (int i = 0; i < 2; i++) {
            reset_engine();
            // The first run uses one thread and the second three; both files must be byte for byte
            // the same.
            pelraw::set_engine_thread_count(i == 0 ? 1 : 3);
            EngineRun run = run_engine(arguments);
            EXPECT_EQ(run.result, 0) << run.err;
            files[i] = read_file(output(extension));
        }
        // Thread count goes back to 0 before the next option set and before later tests.
        pelraw::set_engine_thread_count(0);
        SCOPED_TRACE(testing::Message() << options.size() << " options, first "
                                        << (options.empty() ? "" : options[0]));
        // A lower bound only: at least one byte per sample per channel, or two bytes for the
        // 16-bit single-channel document output.
        EXPECT_GT(files[0].size(), size_t{kBigWidth} * kBigHeight * (document ? 2 : 3));
        EXPECT_TRUE(files[0] == files[1]);
        if (!document) continue;
        // Turned half a turn: the last stored sample comes first, every row in its place.
        const size_t header = files[0].size() - size_t{kBigWidth} * kBigHeight * 2;
        for (size_t i = 0; i < size_t{kBigWidth} * kBigHeight; i++) {
            // Output sample i comes from stored index N - 1 - i: sample 0 reads the last two bytes
            // of the data.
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
    // Offsets 0 and 2 are (0,0) and (0,1), giving 1000 and 1100; kWidth x 2 + 2 is (1,1), giving
    // 1300.
    EXPECT_EQ(be16(pgm, header.size()), 1000u);
    EXPECT_EQ(be16(pgm, header.size() + 2), 1100u);
    EXPECT_EQ(be16(pgm, header.size() + kWidth * 2 + 2), 1300u);
}

// The stream holds the image alone, so that a reader can open it; the engine's other text
// goes to standard error.
TEST_F(DecodeTest, StandardOutputCarriesTheImageAlone) {
    write_file(input_, full_colour_dng());
    // -c sends the image to standard output; without -4 it is 8 bits, 3 bytes per pixel.
    EngineRun run = run_engine({"pelraw", "-c", "-D", input_});
    EXPECT_EQ(run.result, 0) << run.err;
    const std::string header = "P6\n24 22\n255\n";
    EXPECT_EQ(run.out.substr(0, header.size()), header);
    EXPECT_EQ(run.out.size(), header.size() + kWidth * kHeight * 3);
    // Only the path line may reach standard error, and no file may appear beside the input.
    EXPECT_EQ(run.err, "g_image_path(./)\n");
    EXPECT_EQ(files_in_dir(), 1);
}

TEST_F(DecodeTest, AFullStandardOutputIsReported) {
    write_file(input_, full_colour_dng());
    // Buffered output is flushed first, so that earlier text does not land on the full device.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    // Writes to /dev/full fail with "No space left on device", which the engine must report.
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    dup2(full, STDOUT_FILENO);
    close(full);
    testing::internal::CaptureStderr();
    const char* arguments[] = {"pelraw", "-c", input_.c_str()};
    // Called directly rather than through run_engine, so that the image goes to the process's real
    // standard output, now the full device.
    const int result = pelraw::main(3, arguments);
    const std::string err = testing::internal::GetCapturedStderr();
    __fpurge(stdout);  // what the device refused is not written anywhere else
    // Clearing the error flag and restoring the descriptor keeps later tests' standard output
    // working.
    std::clearerr(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(err, "g_image_path(./)\nstandard output: No space left on device\n");
    EXPECT_EQ(files_in_dir(), 1);
}

// 255 bytes is the longest file name; the temporary name must not need more.
TEST_F(DecodeTest, AnOutputNameOfTheLongestLengthIsWritten) {
    // A stem of 251 characters plus ".ppm" makes the output name exactly 255 bytes long.
    const std::string stem(255 - std::string(".ppm").size(), 'n');
    write_file(dir_.file(stem + ".dng"), full_colour_dng());
    EngineRun run = run_engine({"pelraw", dir_.file(stem + ".dng")});
    EXPECT_EQ(run.result, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(file_names(dir_.path()), (std::set<std::string>{stem + ".dng", stem + ".ppm"}));
}

// Only the file name's extension gives way: a dot in a folder's name stays.
TEST_F(DecodeTest, OutputOfANameWithoutExtensionInADottedFolder) {
    // The dot sits in the folder's name, so the output must be "shot.ppm" inside that folder.
    std::filesystem::create_directory(dir_.file("2023.05"));
    write_file(dir_.file("2023.05/shot"), full_colour_dng());
    EngineRun run = run_engine({"pelraw", dir_.file("2023.05/shot")});
    EXPECT_EQ(run.result, 0) << run.err;
    EXPECT_EQ(file_names(dir_.file("2023.05")), (std::set<std::string>{"shot", "shot.ppm"}));
}

// A full disk must not pass for success nor leave a cut image under the output's name.
TEST_F(DecodeTest, WriteErrorIsReportedAndLeavesNoFile) {
    write_file(input_, full_colour_dng());
    // SIGXFSZ is ignored so that writing past the size limit fails the write call instead of
    // ending the test process.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // 1000 bytes is less than the 15-byte header plus 3168 pixel bytes, so the write must fail
    // part way through.
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    EngineRun run = run_engine({"pelraw", "-4", input_});
    // The limit and the handler are restored right after the run, before any check can end the
    // test early.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.err, output(".ppm") + ": File too large\n");
    EXPECT_EQ(files_in_dir(), 1);
}

TEST_F(DecodeTest, OutputThatCannotBeCreatedIsReported) {
    write_file(input_, full_colour_dng());
    // A folder holding the output's name makes creating the file fail.
    fs::create_directory(output(".ppm"));  // the name is taken by a folder
    EngineRun run = run_engine({"pelraw", input_});
    EXPECT_EQ(run.result, 1);
    EXPECT_NE(run.err.find(output(".ppm") + ": "), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_directory(output(".ppm")));
    // The input and the folder: nothing else was written.
    EXPECT_EQ(files_in_dir(), 2);
}

TEST_F(DecodeTest, ImageNumberBeyondTheFileIsReportedAndDecodingGoesOn) {
    write_file(input_, full_colour_dng());
    // The file holds one image, so number 3 is reported, yet an image is still decoded and
    // written.
    EngineRun run = run_engine({"pelraw", "-s", "3", "-D", input_});
    EXPECT_EQ(run.err, input_ + ": \"-s 3\" requests a nonexistent image!\n");
    EXPECT_TRUE(fs::exists(output(".ppm")));
}

TEST_F(DecodeTest, DarkFrameOfTheWrongSizeIsRejectedAndTheImageStillWritten) {
    write_file(input_, full_colour_dng());
    const std::string dark = dir_.file("dark.pgm");
    // A well-formed 10 x 10 16-bit dark frame, 200 bytes of pixels, that does not match the 24 x
    // 22 picture.
    write_file(dark, std::string("P5\n10 10\n65535\n") + std::string(200, '\0'));
    EngineRun run = run_engine({"pelraw", "-K", dark, input_});
    EXPECT_EQ(run.err, dark + " has the wrong dimensions!\n");
    EXPECT_TRUE(fs::exists(output(".ppm")));
}

TEST_F(DecodeTest, RawThumbnailIsExtractedAsPpm) {
    Bytes thumb;
    // i x 7 wraps modulo 256, which gives a varied byte pattern for the 16 x 12 RGB preview.
    for (int i = 0; i < 16 * 12 * 3; i++) thumb.push_back(static_cast<uint8_t>(i * 7));
    TiffIfd preview;
    preview.longs(256, {16})
        .longs(257, {12})
        .shorts(258, {8, 8, 8})
        .shorts(259, {1})
        .shorts(277, {3})
        .strip(thumb);
    // The preview is the second directory, an uncompressed 8-bit RGB strip, whose bytes must
    // appear unchanged after the PPM header.
    write_file(input_, write_tiff({dng_ifd(3, full_colour_samples()), preview}, TiffOrder::little));
    EngineRun run = run_engine({"pelraw", "-e", input_});
    EXPECT_EQ(run.result, 0) << run.err;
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
    // Every preview byte is 7; only sizes and places are checked here.
    preview.shorts(277, {3}).strip(Bytes(16 * 12 * 3, 7));
    write_file(input_, write_tiff({dng_ifd(3, full_colour_samples()), preview}, TiffOrder::little));
    fs::create_directories(dir_.file("tree/sub"));
    fs::copy_file(input_, dir_.file("tree/sub/shot.dng"));
    const std::string out = dir_.file("out");
    // The first run decodes into out, the second extracts the preview into out, and the third
    // decodes the tree folder, so its subfolder's picture lands in out/sub.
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
    // The subfolder's input is a copy of the top-level input, so both outputs must match.
    EXPECT_EQ(read_file(dir_.file("out/sub/shot.ppm")), read_file(dir_.file("out/shot.ppm")));
    EXPECT_EQ(read_file(dir_.file("out/shot.thumb.ppm")).size(),
              std::string("P6\n16 12\n255\n").size() + 16 * 12 * 3);
    // The folders that hold the inputs gain no output files.
    EXPECT_EQ(file_names(dir_.path()), (std::set<std::string>{"shot.dng", "tree", "out"}));
    EXPECT_EQ(file_names(out), (std::set<std::string>{"shot.ppm", "shot.thumb.ppm", "sub"}));
    EXPECT_EQ(file_names(dir_.file("tree/sub")), std::set<std::string>{"shot.dng"});
}

TEST_F(DecodeTest, StripPastTheEndOfTheFileIsReportedOnce) {
    Bytes data = full_colour_samples();
    // The last row takes 144 bytes, so cutting 10 lands within it.
    data.resize(data.size() - 10);  // inside the last row: every other row is whole
    write_file(input_, write_tiff({dng_ifd(3, data)}, TiffOrder::little));
    EngineRun run = run_engine({"pelraw", "-D", "-4", input_});
    EXPECT_EQ(run.result, 1);
    // The error is reported once, with status 1, yet the full-size output is still written.
    EXPECT_EQ(run.err, input_ + ": Unexpected end of file\n");
    Bytes ppm = read_file(output(".ppm"));
    const size_t header = std::string("P6\n24 22\n65535\n").size();
    ASSERT_EQ(ppm.size(), header + kWidth * kHeight * 6);
    EXPECT_EQ(be16(ppm, header), sample(0, 0, 0));
    EXPECT_EQ(be16(ppm, ppm.size() - 2), 0u);  // the rows the file lacks stay black
}

// Two samples per site are two raw images; "-s all" writes each under its number.
TEST_F(DecodeTest, EveryImageOfAFileIsWrittenUnderItsNumber) {
    // Each site stores 100 and then 2000, the two samples that the engine writes as images 0 and
    // 1.
    Bytes data;
    for (int i = 0; i < kWidth * kHeight; i++)
        for (unsigned v : {100u, 2000u})
            data.push_back(static_cast<uint8_t>(v)), data.push_back(static_cast<uint8_t>(v >> 8));
    // Passing true adds the mosaic entries even though there are two samples.
    write_file(input_, write_tiff({dng_ifd(2, data, true)}, TiffOrder::little));
    EngineRun run = run_engine({"pelraw", "-s", "all", "-D", "-4", input_});
    EXPECT_EQ(run.result, 0) << run.err;
    const std::string header = "P5\n24 22\n65535\n";
    Bytes first = read_file(output("_0.pgm")), second = read_file(output("_1.pgm"));
    ASSERT_EQ(first.size(), header.size() + kWidth * kHeight * 2);
    ASSERT_EQ(second.size(), first.size());
    // Every site holds the same pair, so offset 30 (site 15 of row 0) stands for any site.
    EXPECT_EQ(be16(first, header.size() + 30), 100u);
    EXPECT_EQ(be16(second, header.size() + 30), 2000u);
}

TEST_F(DecodeTest, JpegPreviewIsExtractedWithAnExifBlock) {
    // The preview is stored as a JPEG with a 16 x 12 size, reached through an offset entry and a
    // length entry.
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
    // The output is the JPEG with 1386 bytes added: bytes 6..11 carry the Exif identifier, and the
    // JPEG from its third byte on follows at 2 + 1386, so the inserted block sits right after the
    // JPEG's first two bytes.
    ASSERT_EQ(thumb.size(), jpeg.size() + 1386);
    EXPECT_EQ(std::string(thumb.begin() + 6, thumb.begin() + 12), std::string("Exif\0\0", 6));
    EXPECT_TRUE(std::equal(jpeg.begin() + 2, jpeg.end(), thumb.begin() + 1388));
}

TEST_F(DecodeTest, FileWithoutThumbnailSaysSo) {
    write_file(input_, full_colour_dng());
    // The file has one directory and no preview, so extraction fails with status 1.
    EngineRun run = run_engine({"pelraw", "-e", input_});
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.err, input_ + " has no thumbnail.\n");
}

// A mosaic two sites wide is one pixel wide at the half size the correction works at.
TEST_F(DecodeTest, AberrationCorrectionOfAPictureTwoSitesWide) {
    // Two columns of 22 rows, with values from 1000 up to 1000 + 37 x 43 = 2591.
    Bytes data;
    for (int i = 0; i < 2 * kHeight; i++)
        data.push_back(static_cast<uint8_t>(1000 + 37 * i)),
            data.push_back(static_cast<uint8_t>((1000 + 37 * i) >> 8));
    // dng_head alone: one sample gives the mosaic entries, but there is no colour matrix.
    TiffIfd ifd = dng_head(2, kHeight, 16, 1);
    ifd.strip(data);
    write_file(input_, write_tiff({ifd}, TiffOrder::little));
    // Extreme correction factors must still give a full 2 x 22 picture with no message.
    EngineRun run = run_engine({"pelraw", "-C", "1e30", "1e-30", "-4", input_});
    EXPECT_EQ(run.result, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Bytes ppm = read_file(output(".ppm"));
    const std::string header = "P6\n2 22\n65535\n";
    ASSERT_EQ(ppm.size(), header.size() + 2 * kHeight * 6);
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + header.size()), header);
}

// --- Tiled pictures: the same samples as the picture in one strip.

constexpr int kTiledWidth = 40, kTiledHeight = 26;

// Distinct in 12 bits; sites outside the picture (edge-tile padding) hold kPadding.
unsigned tiled_sample(int row, int col, int ch) { return 1 + row * 131u + col * 3u + ch; }
// 0xABC fits in 12 bits, as does the largest tiled_sample, 1 + 25 x 131 + 39 x 3 + 2 = 3395, so
// every value survives 12-bit packing.
constexpr unsigned kPadding = 0xABC;

// Rows [top, top + height) and columns [left, left + width) of the picture as the file stores
// them: little-endian words at 16 bits, else bits packed from the top, each row on a byte.
Bytes stored_rows(int bits, int samples, int top, int left, int width, int height) {
    Bytes out;
    MsbBits packed;
    for (int r = top; r < top + height; r++) {
        for (int c = left; c < left + width; c++)
            for (int ch = 0; ch < samples; ch++) {
                // Sites past the picture's right or bottom edge take kPadding, which fills out
                // edge tiles to full size.
                unsigned v =
                    r < kTiledHeight && c < kTiledWidth ? tiled_sample(r, c, ch) : kPadding;
                if (bits == 16)
                    out.push_back(static_cast<uint8_t>(v)),
                        out.push_back(static_cast<uint8_t>(v >> 8));
                else
                    packed.put(v, bits);
            }
        // Pads the packed bits to a byte at each row's end; at 16 bits nothing is ever packed, so
        // this does nothing.
        packed.align();
    }
    return bits == 16 ? out : packed.bytes;
}

struct TileCase {
    const char* name;
    int bits, samples;
    uint32_t tile_width, tile_length;
};

// Tiles run left to right, then down; 16 x 16 tiles give tops 0 and 16 and lefts 0, 16 and 32, six
// tiles in all, each a full tile_width x tile_length.
std::vector<Bytes> picture_tiles(const TileCase& k) {
    std::vector<Bytes> tiles;
    for (uint32_t top = 0; top < kTiledHeight; top += k.tile_length)
        for (uint32_t left = 0; left < kTiledWidth; left += k.tile_width)
            tiles.push_back(stored_rows(k.bits, k.samples, static_cast<int>(top),
                                        static_cast<int>(left), static_cast<int>(k.tile_width),
                                        static_cast<int>(k.tile_length)));
    return tiles;
}

Bytes tiled_dng(const TileCase& k) {
    TiffIfd ifd = dng_head(kTiledWidth, kTiledHeight, k.bits, k.samples);
    ifd.tiles(k.tile_width, k.tile_length, picture_tiles(k));
    return write_tiff({ifd}, TiffOrder::little);
}

// The same picture in one strip of 40 x 26 sites, with no padding.
Bytes stripped_dng(const TileCase& k) {
    TiffIfd ifd = dng_head(kTiledWidth, kTiledHeight, k.bits, k.samples);
    ifd.strip(stored_rows(k.bits, k.samples, 0, 0, kTiledWidth, kTiledHeight));
    return write_tiff({ifd}, TiffOrder::little);
}

class TileDecodeTest : public DecodeTest {
protected:
    // The document-mode output's samples, after checking its header; `err` gets the messages.
    // Damage reported makes the exit status 1; what could be read is still written.
    std::vector<unsigned> decoded(const Bytes& file, int samples, std::string& err) {
        // Each call resets the engine, so two decodes in one test are independent.
        reset_engine();
        write_file(input_, file);
        EngineRun run = run_engine({"pelraw", "-D", "-4", input_});
        // Status 1 is expected exactly when the engine wrote any message.
        EXPECT_EQ(run.result, run.err.empty() ? 0 : 1) << run.err;
        err = run.err;
        // No output means the file was refused, and the empty vector tells the caller so.
        if (!std::filesystem::exists(output(samples == 1 ? ".pgm" : ".ppm"))) return {};
        Bytes out = read_file(output(samples == 1 ? ".pgm" : ".ppm"));
        const std::string header = std::string(samples == 1 ? "P5" : "P6") + "\n40 26\n65535\n";
        const size_t count = size_t{kTiledWidth} * kTiledHeight * samples;
        EXPECT_EQ(out.size(), header.size() + 2 * count);
        EXPECT_EQ(std::string(out.begin(), out.begin() + header.size()), header);
        std::vector<unsigned> values;
        // Stops at the end of a short file, so that a truncated output gives fewer values instead
        // of reading out of range.
        for (size_t i = 0; i < count && header.size() + 2 * i + 1 < out.size(); i++)
            values.push_back(be16(out, header.size() + 2 * i));
        return values;
    }
};

class TiledDng : public TileDecodeTest, public testing::WithParamInterface<TileCase> {};

TEST_P(TiledDng, GiveTheSamplesOfTheSamePictureInOneStrip) {
    const TileCase& k = GetParam();
    std::string err[2];
    // The tiled and one-strip files of the same case must decode silently to the same samples.
    const std::vector<unsigned> tiled = decoded(tiled_dng(k), k.samples, err[0]);
    const std::vector<unsigned> stripped = decoded(stripped_dng(k), k.samples, err[1]);
    EXPECT_EQ(err[0], "");
    EXPECT_EQ(err[1], "");
    ASSERT_EQ(tiled.size(), size_t{kTiledWidth} * kTiledHeight * k.samples);
    EXPECT_TRUE(tiled == stripped);
    for (int r = 0; r < kTiledHeight; r++)
        for (int c = 0; c < kTiledWidth; c++)
            for (int ch = 0; ch < k.samples; ch++)
                ASSERT_EQ(tiled[(r * kTiledWidth + c) * k.samples + ch], tiled_sample(r, c, ch))
                    << r << "," << c << "," << ch;
}

// 40 x 26 in 16 x 16 tiles: the right column of tiles is 8 sites of 16, the bottom row 10 of 16.
INSTANTIATE_TEST_SUITE_P(Table, TiledDng,
                         testing::Values(TileCase{"mosaic_16bit", 16, 1, 16, 16},
                                         TileCase{"mosaic_12bit_packed", 12, 1, 16, 16},
                                         TileCase{"linear_16bit", 16, 3, 16, 16},
                                         TileCase{"linear_12bit_packed", 12, 3, 16, 16},
                                         TileCase{"two_by_two_tiles", 16, 3, 32, 16},
                                         TileCase{"one_tile_larger_than_the_picture", 12, 1, 48,
                                                  32}),
                         [](const auto& info) { return std::string(info.param.name); });

// Entry `tag` of a little-endian file's first directory: where it is, or 0.
size_t entry_at(const Bytes& file, uint16_t tag) {
    // The entry count is read at byte 8, so the first directory must follow the 8-byte header;
    // each 12-byte entry has its tag first, its count at +4 and its value at +8.
    const size_t entries = file[8] | file[9] << 8;
    for (size_t i = 0; i < entries; i++)
        if ((file[10 + 12 * i] | file[11 + 12 * i] << 8) == tag) return 10 + 12 * i;
    return 0;
}

uint32_t le32(const Bytes& b, size_t at) {
    // The top byte is widened first, so that shifting it into bit 31 cannot overflow an int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void set_le32(Bytes& b, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Rewrites the count and the value of entry `tag`.
Bytes with_entry(Bytes file, uint16_t tag, uint32_t count, uint32_t value) {
    // Changes both words of the entry in place; the entry's type is left as written.
    const size_t at = entry_at(file, tag);
    set_le32(file, at + 4, count);
    set_le32(file, at + 8, value);
    return file;
}

// One damaged variant of the six-tile file, with the tiles expected to decode intact.
struct HostileTileCase {
    const char* name;
    std::function<Bytes(const Bytes&)> damage;  // of a 16-bit mosaic in six 16 x 16 tiles
    const char* message;                        // after "<input>: "; null for none
    std::vector<int> whole_tiles;               // left to right, then down
    bool rest_black;                            // every other tile stays 0
    bool refused = false;                       // refused before decoding: no output
};

class HostileTiles : public TileDecodeTest, public testing::WithParamInterface<HostileTileCase> {};

TEST_P(HostileTiles, DecodeWhatTheFileBacks) {
    const HostileTileCase& k = GetParam();
    // Six 16 x 16 tiles: the right column holds 8 of 16 columns and the bottom row 10 of 16 rows.
    const Bytes file = tiled_dng(TileCase{"", 16, 1, 16, 16});
    std::string err;
    const std::vector<unsigned> values = decoded(k.damage(file), 1, err);
    // rfind with a start of 0 checks that the messages begin with this text.
    if (k.message)
        EXPECT_EQ(err.rfind(input_ + ": " + k.message, 0), 0u) << err;
    else
        EXPECT_EQ(err, "");
    if (k.refused) {  // the file cannot back the picture: nothing is decoded or written
        EXPECT_TRUE(values.empty());
        return;
    }
    ASSERT_EQ(values.size(), size_t{kTiledWidth} * kTiledHeight);
    for (int r = 0; r < kTiledHeight; r++)
        for (int c = 0; c < kTiledWidth; c++) {
            // Tiles are numbered as picture_tiles orders them, e.g. (20,35) is in tile 1 x 3 + 2 =
            // 5.
            const int tile = r / 16 * 3 + c / 16;
            const bool whole =
                std::find(k.whole_tiles.begin(), k.whole_tiles.end(), tile) != k.whole_tiles.end();
            // When rest_black is false, sites outside the whole tiles are not checked.
            if (whole || k.rest_black)
                ASSERT_EQ(values[r * kTiledWidth + c], whole ? tiled_sample(r, c, 0) : 0u)
                    << r << "," << c;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileTiles,
    testing::Values(
        HostileTileCase{"CountBeyondTheFile",
                        [](const Bytes& f) {
                            // The count becomes 0xffffffff with the table's place kept; all six
                            // tiles must still decode, with no message.
                            return with_entry(f, 324, 0xffffffff, le32(f, entry_at(f, 324) + 8));
                        },
                        nullptr,
                        {0, 1, 2, 3, 4, 5},
                        true},
        HostileTileCase{
            "CountShortOfThePicture",
            [](const Bytes& f) { return with_entry(f, 324, 2, le32(f, entry_at(f, 324) + 8)); },
            "Corrupt data near 0x",
            {0, 1},
            true},
        HostileTileCase{"OneOffsetForSixTiles",
                        [](const Bytes& f) {
                            // The count drops to 1 and the value becomes the first tile's offset,
                            // so only tile 0's data is reachable.
                            return with_entry(f, 324, 1, le32(f, le32(f, entry_at(f, 324) + 8)));
                        },
                        "Corrupt data near 0x",
                        {0},
                        true},
        HostileTileCase{"TablePastTheEnd",
                        [](const Bytes& f) { return with_entry(f, 324, 6, 0xfffffff0); },
                        "image size 40x26 needs more data than the file holds",
                        {},
                        true,
                        true},
        HostileTileCase{"TileOffsetPastTheEnd",
                        [](const Bytes& f) {
                            Bytes d = f;
                            // Entry 4 of the offset table (16 bytes in) points far past the end,
                            // so only tile 4 is lost.
                            set_le32(d, le32(f, entry_at(f, 324) + 8) + 4 * 4, 0x7ffffff0);
                            return d;
                        },
                        "Corrupt data near 0x",
                        {0, 1, 2, 3, 5},
                        true},
        HostileTileCase{"TileOffsetAtTheEnd",
                        [](const Bytes& f) {
                            Bytes d = f;
                            // Entry 1 points exactly at the file's end, so tile 1 has no data
                            // while the others stay whole.
                            set_le32(d, le32(f, entry_at(f, 324) + 8) + 4,
                                     static_cast<uint32_t>(f.size()));
                            return d;
                        },
                        "Corrupt data near 0x",
                        {0, 2, 3, 4, 5},
                        true},
        HostileTileCase{"TileWidthZero",
                        [](const Bytes& f) { return with_entry(f, 322, 1, 0); },
                        "Corrupt data near 0x",
                        {},
                        true},
        // One tile as wide as the picture: its first row is tile 0's first rows, the rest
        // lies past the end.
        HostileTileCase{"TileWidthHuge",
                        [](const Bytes& f) { return with_entry(f, 322, 1, 0xffffffff); },
                        "Unexpected end of file",
                        {},
                        false},
        // Tiles as high as the picture: each runs on into the next tile's data.
        HostileTileCase{"TileLengthHuge",
                        [](const Bytes& f) { return with_entry(f, 323, 1, 0xffffffff); },
                        nullptr,
                        {},
                        false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
