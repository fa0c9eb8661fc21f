/*
 * Drives the pelraw entry end to end through run_engine, which calls pelraw::main with stdout and
 * stderr captured, then checks its status, its text, the files it touched or the state it left.
 * Usage and version answers come first, followed by the parser's option letters against those the
 * usage lists, argument errors, inputs and folder walking. Later tests show that one input's date
 * and exposure do not reach the next input, and that dates are read as UTC without touching TZ. A
 * final test shows that an EngineHost throwing bad_alloc fails only its own input.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/pelraw/options.h"
#include "engine/report/host.h"
#include "engine/raw/state/state.h"
#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/jpeg_maker.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

class EntryTest : public testing::Test {
protected:
    void SetUp() override { reset_engine(); }
};

TEST_F(EntryTest, NoArgumentsPrintsUsage) {
    // With no arguments the usage goes to stdout and the status is 1.
    EngineRun run = run_engine({"pelraw"});
    EXPECT_EQ(run.result, 1);
    EXPECT_NE(run.out.find("\nRaw photo decoder \"pelraw\" v1.2.0\n"), std::string::npos);
    EXPECT_NE(run.out.find("\nUsage:  pelraw [OPTION]... [FILE]...\n\n-v        Print verbose"),
              std::string::npos);
    EXPECT_NE(run.out.find("-L <dir>  Process each file in the directory\n\n"), std::string::npos);
    // These options must be listed in this order directly before -L, whose line ends the list with
    // a blank line.
    EXPECT_NE(run.out.find("-N        Don't enlarge: a narrower photo keeps its own size\n"
                           "-X <mode> Resize camera raw files too: decode, or the camera's "
                           "preview\n"
                           "-U <dir>  Write the outputs into this folder (made if missing)\n"
                           "-Y        With -L, also the subfolders, each after the folder's own "
                           "files\n-L <dir>"),
              std::string::npos);
}

// The answers of --help and --version end the run there, also after other options.
TEST_F(EntryTest, HelpAndVersionAnswerWithStatusZero) {
    // Taken first, so the --help output must match the no-argument usage byte for byte.
    EngineRun usage = run_engine({"pelraw"});
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    } cases[] = {
        {{"pelraw", "--help"}, usage.out},
        {{"pelraw", "-v", "--help", "file"}, usage.out},
        {{"pelraw", "--version"}, "pelraw 1.2.0\n"},
        {{"pelraw", "-i", "--version", "--help"}, "pelraw 1.2.0\n"},
    };
    for (const Case& c : cases) {
        // Each case starts from fresh settings, since an earlier case's options would persist.
        reset_engine();
        EngineRun run = run_engine(c.arguments);
        // The status is 0 here, unlike the 1 of a bare run, and the file named in one case adds
        // nothing to the output.
        EXPECT_EQ(run.result, 0) << c.arguments[1];
        EXPECT_EQ(run.out, c.out) << c.arguments[1];
        EXPECT_EQ(run.err, "") << c.arguments[1];
    }
}

// The letters the parser takes, found by offering it each printable character: an option
// letter it does not know is refused as unknown, any other error is about its arguments.
std::set<char> letters_the_parser_takes() {
    std::set<char> letters;
    // Tries every printable ASCII character from ! to ~; the four 1s and a file name give any
    // option with up to four numeric arguments something to consume.
    for (char letter = '!'; letter <= '~'; letter++) {
        reset_engine();
        const std::string option = std::string("-") + letter;
        const char* vector[] = {"pelraw", option.c_str(), "1", "1", "1", "1", "file"};
        testing::internal::CaptureStderr();
        // A negative return is a refusal, and only the Unknown option message shows that the
        // letter itself is not an option.
        int arg = pelraw::parse_options(state, 7, vector);
        std::string err = testing::internal::GetCapturedStderr();
        if (arg >= 0 || err.find("Unknown option") == std::string::npos) letters.insert(letter);
    }
    // Leaves fresh settings behind for the test that called it.
    reset_engine();
    return letters;
}

// The letters the usage lists, from the option at the start of each line ("-x" or "+x/-x").
std::set<char> letters_in_usage(const std::string& usage) {
    std::set<char> letters;
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) {
        // For instance, -v followed by a space gives v, and +M/-M followed by a space gives M.
        if (line.size() >= 3 && line[0] == '-' && line[2] == ' ') letters.insert(line[1]);
        if (line.size() >= 6 && line[0] == '+' && line.compare(2, 2, "/-") == 0 &&
            line[1] == line[4] && line[5] == ' ')
            letters.insert(line[1]);
    }
    return letters;
}

TEST_F(EntryTest, UsageListsEveryOptionTheParserTakes) {
    const std::set<char> taken = letters_the_parser_takes();
    const std::set<char> listed = letters_in_usage(run_engine({"pelraw"}).out);
    EXPECT_GE(taken.size(), 40u);  // the offer itself works: the options of today are found
    // The sorted sets become strings, so a failure shows exactly which letters differ.
    EXPECT_EQ(std::string(taken.begin(), taken.end()), std::string(listed.begin(), listed.end()));
}

struct OptionErrorCase {
    std::vector<std::string> arguments;
    const char* message;
};

class OptionErrors : public EntryTest, public testing::WithParamInterface<OptionErrorCase> {};

TEST_P(OptionErrors, ReportAndReturnOne) {
    EngineRun run = run_engine(GetParam().arguments);
    EXPECT_EQ(run.result, 1);
    // The whole of stderr must equal the message, and nothing goes to stdout.
    EXPECT_EQ(run.err, GetParam().message);
    EXPECT_EQ(run.out, "");
}

// -5 counts as non-numeric for -k, -C with one value has too few, and an option with =text is
// unknown; options with no file and an empty -U folder fail too.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionErrors,
    testing::Values(OptionErrorCase{{"pelraw", "-r", "1", "2", "x", "4", "file"},
                                    "Non-numeric argument to \"-r\"\n"},
                    OptionErrorCase{{"pelraw", "-k", "-5", "file"},
                                    "Non-numeric argument to \"-k\"\n"},
                    OptionErrorCase{{"pelraw", "-C", "1"}, "Non-numeric argument to \"-C\"\n"},
                    OptionErrorCase{{"pelraw", "-x", "file"}, "Unknown option \"-x\".\n"},
                    OptionErrorCase{{"pelraw", "--foo", "file"}, "Unknown option \"--foo\".\n"},
                    OptionErrorCase{{"pelraw", "--help=all"}, "Unknown option \"--help=all\".\n"},
                    OptionErrorCase{{"pelraw", "-i", "-v"}, "No files to process.\n"},
                    OptionErrorCase{{"pelraw", "-R", "640"}, "No files to process.\n"},
                    OptionErrorCase{{"pelraw", "-U"}, "\"-U\" needs a folder\n"},
                    OptionErrorCase{{"pelraw", "-U", "", "file"}, "\"-U\" needs a folder\n"}));

TEST_F(EntryTest, OptionsSetRunState) {
    run_engine({"pelraw", "+v",  "-r", "1",  "2",  "3",    "4",          "-C",
                "2",      "4",   "-o", "3",  "-s", "all",  "-Q",         "80",
                "-O",     "rgb", "+M", "-h", "-R", "1200", "missing.raw"});
    // +v turns progress reports on, -C 2 4 is stored as the reciprocals 0.5 and 0.25, and the
    // settings remain in state after missing.raw fails.
    EXPECT_EQ(state.report_progress, 1);
    EXPECT_FLOAT_EQ(state.user_multipliers[2], 3);
    EXPECT_DOUBLE_EQ(state.aberration_scale[0], 0.5);
    EXPECT_DOUBLE_EQ(state.aberration_scale[2], 0.25);
    EXPECT_EQ(state.output_colour_space, 3);
    EXPECT_EQ(state.all_images, 1);
    EXPECT_EQ(state.call.jpeg_quality, 80);
    EXPECT_EQ(state.call.rgb_output, 1);
    // +M sets the embedded-matrix flag to 1.
    EXPECT_EQ(state.use_embedded_matrix, 1);
    EXPECT_EQ(state.half_size_output, 1);
    EXPECT_EQ(state.four_colour_mode, 1);
    // -R keeps its argument as text.
    EXPECT_EQ(state.variant_width_text, "1200");
}

TEST_F(EntryTest, ColourSpaceTakesOnlyOneDigit) {
    state.output_colour_space = 2;
    // A two-digit value is refused and leaves the earlier 2.
    run_engine({"pelraw", "-o", "12", "missing.raw"});
    EXPECT_EQ(state.output_colour_space, 2);
    // A file name after -o is not taken as a colour space: the setting stays 2 and the name is
    // still handled as an input.
    EngineRun run = run_engine({"pelraw", "-o", "missing.raw"});
    EXPECT_EQ(state.output_colour_space, 2);
    EXPECT_NE(run.err.find("missing.raw"), std::string::npos);  // still taken as an input
}

TEST_F(EntryTest, EmbeddedMatrixFollowsCameraBalanceWhenNotGiven) {
    run_engine({"pelraw", "-w", "missing.raw"});
    EXPECT_EQ(state.use_embedded_matrix, 1);
    reset_engine();
    // An explicit -M, given here before -w, keeps the flag at 0 instead.
    run_engine({"pelraw", "-M", "-w", "missing.raw"});
    EXPECT_EQ(state.use_embedded_matrix, 0);
}

TEST_F(EntryTest, LongTextsAreKeptWhole) {
    std::string width(40, '7');
    // A 40-digit width is kept whole and is quoted whole in the error.
    EngineRun run = run_engine({"pelraw", "-R", width, "missing.raw"});
    EXPECT_EQ(state.variant_width_text, width);
    EXPECT_NE(run.err.find("\"" + width + "\" is not an output width"), std::string::npos);
}

TEST_F(EntryTest, MissingInputReportsAndGoesOn) {
    TempDir dir;
    write_file(dir.file("plain.txt"), std::string("not a photo"));
    // A missing file and an undecodable one each get their own error, the first does not stop the
    // second, and the status is 1.
    EngineRun run = run_engine({"pelraw", "-i", dir.file("absent.raw"), dir.file("plain.txt")});
    EXPECT_EQ(run.result, 1);
    EXPECT_NE(run.err.find(dir.file("absent.raw") + ": No such file or directory"),
              std::string::npos);
    EXPECT_NE(run.err.find("Cannot decode file " + dir.file("plain.txt") + "\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("g_image_path("), std::string::npos);
}

TEST_F(EntryTest, EmptyDirectoryHandlesNothing) {
    TempDir dir;
    // An empty folder is no failure, and its path gets a trailing slash both in image_path and in
    // the printed line.
    EngineRun run = run_engine({"pelraw", "-i", "-L", dir.path().string()});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, "g_image_path(" + dir.path().string() + "/)\n");
    EXPECT_EQ(state.image_path, dir.path().string() + "/");
}

TEST_F(EntryTest, DirectoryEntriesAreEachHandled) {
    TempDir dir;
    write_file(dir.file("a.txt"), std::string("a"));
    write_file(dir.file("b.txt"), std::string("b"));
    std::filesystem::create_directory(dir.path() / "sub");
    // The folder is given with a trailing slash, yet the names in the errors must still equal
    // those of dir.file.
    EngineRun run = run_engine({"pelraw", "-i", "-L", dir.path().string() + "/"});
    EXPECT_EQ(run.result, 0) << "a folder's other files and folders are no fault";
    EXPECT_NE(run.err.find("Cannot decode file " + dir.file("a.txt")), std::string::npos);
    EXPECT_NE(run.err.find("Cannot decode file " + dir.file("b.txt")), std::string::npos);
    // Without -Y the subfolder is reported as a directory.
    EXPECT_NE(run.err.find(dir.file("sub") + ": Is a directory"), std::string::npos);
    // The folder's . entry is not handled as an input.
    EXPECT_EQ(run.err.find("/.:"), std::string::npos);
}

// --- One input's state never reaches the next input of the same run.

// A small uncompressed raw with a capture date and an exposure time.
Bytes dated_raw(const char* date, std::pair<uint32_t, uint32_t> exposure) {
    TiffIfd exif;
    // The exposure goes into the EXIF directory as one rational, for example {1, 2} for half a
    // second.
    exif.rationals(33434, {exposure});
    TiffIfd ifd;
    ifd.ascii(271, "Maker")
        .ascii(272, "Model")
        .longs(256, {64})
        .longs(257, {48})
        .shorts(258, {12})
        .shorts(259, {1})
        .strip(Bytes(64 * 48 * 2, 0))
        .sub_ifds(34665, {exif});
    // Without a date the file has no tag 306, so there is no timestamp to find.
    if (date) ifd.ascii(306, date);
    return write_tiff({ifd}, TiffOrder::little);
}

std::string block_of(const std::string& out, const std::string& name) {
    size_t start = out.find("Filename: " + name + "\n");
    // The block is empty when the file has no report.
    if (start == std::string::npos) return "";
    // The block ends where the next Filename line starts, or at the end of the output.
    size_t end = out.find("\nFilename: ", start + 1);
    return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST_F(EntryTest, ReportOfASecondInputHasNothingOfTheFirst) {
    TempDir dir;
    write_file(dir.file("a.tif"), dated_raw("2009:03:07 12:00:00", {1, 2}));
    write_file(dir.file("b.tif"), dated_raw(nullptr, {1, 1}));
    EngineRun run = run_engine({"pelraw", "-i", "-v", dir.file("a.tif"), dir.file("b.tif")});
    std::string a = block_of(run.out, dir.file("a.tif")), b = block_of(run.out, dir.file("b.tif"));
    // 2009:03:07 12:00:00 read as UTC is 1236427200.
    EXPECT_NE(a.find("Timestamp: 1236427200\n"), std::string::npos) << run.out;
    EXPECT_NE(a.find("Shutter: 1/2.0 sec\n"), std::string::npos) << a;
    // The second file has no date, so a 0 here shows that the first file's time was cleared.
    EXPECT_NE(b.find("Timestamp: 0\n"), std::string::npos) << b;
    EXPECT_NE(b.find("Shutter: 1.0 sec\n"), std::string::npos) << b;  // one second is no fraction
}

TEST_F(EntryTest, FileTimesComeFromEachInputsOwnDate) {
    TempDir dir;
    write_file(dir.file("a.tif"), dated_raw("2009:03:07 12:00:00", {1, 2}));
    write_file(dir.file("b.tif"), dated_raw(nullptr, {1, 2}));
    struct stat before;
    ASSERT_EQ(stat(dir.file("b.tif").c_str(), &before), 0);
    EngineRun run = run_engine({"pelraw", "-z", dir.file("a.tif"), dir.file("b.tif")});
    struct stat a, b;
    ASSERT_EQ(stat(dir.file("a.tif").c_str(), &a), 0);
    ASSERT_EQ(stat(dir.file("b.tif").c_str(), &b), 0);
    // -z set the file's time from its own date.
    EXPECT_EQ(a.st_mtime, 1236427200);
    // b.tif keeps its own time rather than gaining a.tif's, and a message says why.
    EXPECT_EQ(b.st_mtime, before.st_mtime);
    EXPECT_NE(run.err.find(dir.file("b.tif") + " has no timestamp.\n"), std::string::npos);
}

// Dates are UTC and the engine leaves the process's time zone alone: other threads read it.
TEST_F(EntryTest, DatesAreUtcWithoutTouchingTheTimeZone) {
    const char* saved = std::getenv("TZ");
    std::string restore = saved ? saved : "";
    // A zone away from UTC, so a local-time reading would shift the 12:00 shown.
    setenv("TZ", "PEL-5", 1);
    tzset();
    TempDir dir;
    write_file(dir.file("a.tif"), dated_raw("2009:03:07 12:00:00", {1, 2}));
    EngineRun run = run_engine({"pelraw", "-i", "-v", dir.file("a.tif")});
    // The engine left the variable as it was set.
    EXPECT_STREQ(std::getenv("TZ"), "PEL-5");
    // Restores the caller's TZ, or removes it if there was none, and tzset reloads it.
    if (saved)
        setenv("TZ", restore.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_NE(run.out.find("Date: Sat Mar  7 12:00:00 2009\nTimestamp: 1236427200\n"),
              std::string::npos)
        << run.out;
}

// --- Running out of memory while handling one input fails that input only.

// Runs out of memory while the first input's existing output is asked about.
class ThrowingHost : public pelraw::EngineHost {
public:
    // Records each input as it starts, so the test can see that the run went on.
    void upstream_img_started_message(const char* path, int, int) override {
        started.push_back(path);
    }
    void upstream_img_completed_message(const char*, int, int) override {}
    int ask_overwrite(const char*) override {
        // Only the first question throws, and any later one is answered no.
        if (++asked == 1) throw std::bad_alloc();
        return pelraw::kAnswerNo;
    }
    std::vector<std::string> started;
    int asked = 0;
};

TEST_F(EntryTest, OutOfMemoryFailsTheInputAndTheRunGoesOn) {
    TempDir dir;
    Bytes jpeg = make_jpeg({160, 120});
    write_file(dir.file("a.jpg"), jpeg);
    // An existing output for a.jpg makes the engine ask the host, which throws.
    write_file(dir.file("a_res100.jpg"), std::string("old"));
    write_file(dir.file("b.jpg"), jpeg);
    ThrowingHost host;
    pelraw::set_engine_host(&host);
    // -R 100 asks for a variant 100 wide, named with _res100.
    EngineRun run = run_engine({"pelraw", "-i", "-R", "100", dir.file("a.jpg"), dir.file("b.jpg")});
    // Unset before the checks, because host is a local and an ASSERT failing below would return
    // with it still installed.
    pelraw::set_engine_host(nullptr);
    // The failure is reported against a.jpg and names the function where memory ran out.
    EXPECT_NE(run.err.find(dir.file("a.jpg") + ": Out of memory in generate_variants()\n"),
              std::string::npos)
        << run.err;
    ASSERT_EQ(host.started.size(), 2u);
    EXPECT_EQ(host.started[1], dir.file("b.jpg"));
    // b.jpg still got its variant.
    EXPECT_TRUE(std::filesystem::exists(dir.file("b_res100.jpg")));
    // No image buffer is left held after the failed input.
    EXPECT_EQ(state.image_buffer, nullptr);
}

}  // namespace
