/*
 * Runs the engine's command line through run_engine, which returns the exit result and the
 * captured stdout and stderr. Each test then checks that output, or reads the fields the options
 * left in the shared pelraw::state object. The tests cover the usage text, rejected options, the
 * values options store, and how missing files, undecodable files and whole directories are
 * reported while processing carries on.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/state.h"
#include "tests/common/test_files.h"
#include "tests/engine/engine_run.h"

using namespace pelmora_test;
using pelraw::state;

namespace {

class EntryTest : public testing::Test {
protected:
    // Options write into the shared state, so every test starts from a reset. Without it, a flag
    // set by one test would satisfy another test's check.
    void SetUp() override { reset_engine(); }
};

// With no file and no option, the engine prints the banner and usage to stdout and still returns
// 1.
TEST_F(EntryTest, NoArgumentsPrintsUsage) {
    EngineRun run = run_engine({"pelraw"});
    EXPECT_EQ(run.result, 1);
    EXPECT_NE(run.out.find("\nRaw photo decoder \"pelraw\" v1.00"), std::string::npos);
    EXPECT_NE(run.out.find("\nUsage:  pelraw [OPTION]... [FILE]...\n\n-v        Print verbose"),
              std::string::npos);
    EXPECT_NE(run.out.find("-L <dir>  Process each file in the directory\n\n"), std::string::npos);
}

// One rejected command line: its argv and the exact stderr text it must produce.
struct OptionErrorCase {
    std::vector<std::string> arguments;
    const char* message;
};

class OptionErrors : public EntryTest, public testing::WithParamInterface<OptionErrorCase> {};

TEST_P(OptionErrors, ReportAndReturnOne) {
    EngineRun run = run_engine(GetParam().arguments);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.err, GetParam().message);
    EXPECT_EQ(run.out, "");
}

// "-r" takes four numbers, so the third value "x" is the one rejected. "-k -5" is reported as
// non-numeric. "-C" needs two numbers but gets only one. "-R 640" uses 640 as its own argument,
// which leaves no file to process.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionErrors,
    testing::Values(OptionErrorCase{{"pelraw", "-r", "1", "2", "x", "4", "file"},
                                    "Non-numeric argument to \"-r\"\n"},
                    OptionErrorCase{{"pelraw", "-k", "-5", "file"},
                                    "Non-numeric argument to \"-k\"\n"},
                    OptionErrorCase{{"pelraw", "-C", "1"}, "Non-numeric argument to \"-C\"\n"},
                    OptionErrorCase{{"pelraw", "-x", "file"}, "Unknown option \"-x\".\n"},
                    OptionErrorCase{{"pelraw", "-i", "-v"}, "No files to process.\n"},
                    OptionErrorCase{{"pelraw", "-R", "640"}, "No files to process.\n"}));

// A single run with many options. It shows that "-r"'s third number lands in user_multipliers[2]
// and that "-C 2 4" is stored as the reciprocals 0.5 and 0.25. It also shows that "-h" sets both
// half_size_output and four_colour_mode. The missing file only gives the run an input.
TEST_F(EntryTest, OptionsSetRunState) {
    run_engine({"pelraw", "+v",  "-r", "1",  "2",  "3",    "4",          "-C",
                "2",      "4",   "-o", "3",  "-s", "all",  "-Q",         "80",
                "-O",     "rgb", "+M", "-h", "-R", "1200", "missing.raw"});
    EXPECT_EQ(state.report_progress, 1);
    EXPECT_FLOAT_EQ(state.user_multipliers[2], 3);
    EXPECT_DOUBLE_EQ(state.aberration_scale[0], 0.5);
    EXPECT_DOUBLE_EQ(state.aberration_scale[2], 0.25);
    EXPECT_EQ(state.output_colour_space, 3);
    EXPECT_EQ(state.all_images, 1);
    EXPECT_EQ(state.call.jpeg_quality, 80);
    EXPECT_EQ(state.call.rgb_output, 1);
    EXPECT_EQ(state.use_embedded_matrix, 1);
    EXPECT_EQ(state.half_size_output, 1);
    EXPECT_EQ(state.four_colour_mode, 1);
    EXPECT_STREQ(state.variant_width_text, "1200");
}

// "-o 12" leaves the earlier value 2 in place. "-o missing.raw" does not use the file name as its
// value, so the name stays an input and shows up in the error text.
TEST_F(EntryTest, ColourSpaceTakesOnlyOneDigit) {
    state.output_colour_space = 2;
    run_engine({"pelraw", "-o", "12", "missing.raw"});
    EXPECT_EQ(state.output_colour_space, 2);
    EngineRun run = run_engine({"pelraw", "-o", "missing.raw"});
    EXPECT_EQ(state.output_colour_space, 2);
    EXPECT_NE(run.err.find("missing.raw"), std::string::npos);  // still taken as an input
}

// "-w" alone turns the embedded matrix on, while an explicit "-M" first keeps it off. reset_engine
// between the runs clears the value the first run set.
TEST_F(EntryTest, EmbeddedMatrixFollowsCameraBalanceWhenNotGiven) {
    run_engine({"pelraw", "-w", "missing.raw"});
    EXPECT_EQ(state.use_embedded_matrix, 1);
    reset_engine();
    run_engine({"pelraw", "-M", "-w", "missing.raw"});
    EXPECT_EQ(state.use_embedded_matrix, 0);
}

// A 40-character "-R" text is stored as its first 31 characters.
TEST_F(EntryTest, LongTextsAreCut) {
    std::string width(40, '7');
    run_engine({"pelraw", "-R", width, "missing.raw"});
    EXPECT_EQ(std::string(state.variant_width_text), std::string(31, '7'));
}

// A missing file and a non-photo each get their own message, and the run still goes on to the next
// file. Any failure makes the result 1, and "-i" prints g_image_path to stdout.
TEST_F(EntryTest, MissingInputReportsAndGoesOn) {
    TempDir dir;
    write_file(dir.file("plain.txt"), std::string("not a photo"));
    EngineRun run = run_engine({"pelraw", "-i", dir.file("absent.raw"), dir.file("plain.txt")});
    EXPECT_EQ(run.result, 1);
    EXPECT_NE(run.err.find(dir.file("absent.raw") + ": No such file or directory"),
              std::string::npos);
    EXPECT_NE(run.err.find("Cannot decode file " + dir.file("plain.txt") + "\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("g_image_path("), std::string::npos);
}

// An empty directory under "-L" returns 0. The directory path gains a trailing "/" and is both
// printed and stored in g_image_path.
TEST_F(EntryTest, EmptyDirectoryHandlesNothing) {
    TempDir dir;
    EngineRun run = run_engine({"pelraw", "-i", "-L", dir.path().string()});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, "g_image_path(" + dir.path().string() + "/)\n");
    EXPECT_STREQ(state.g_image_path, (dir.path().string() + "/").c_str());
}

// Both files are tried and the subdirectory is reported as a directory. No "/.:" message appears,
// so the "." entry is never handed on as an input.
TEST_F(EntryTest, DirectoryEntriesAreEachHandled) {
    TempDir dir;
    write_file(dir.file("a.txt"), std::string("a"));
    write_file(dir.file("b.txt"), std::string("b"));
    std::filesystem::create_directory(dir.path() / "sub");
    EngineRun run = run_engine({"pelraw", "-i", "-L", dir.path().string() + "/"});
    EXPECT_EQ(run.result, 1);
    EXPECT_NE(run.err.find("Cannot decode file " + dir.file("a.txt")), std::string::npos);
    EXPECT_NE(run.err.find("Cannot decode file " + dir.file("b.txt")), std::string::npos);
    EXPECT_NE(run.err.find(dir.file("sub") + ": Is a directory"), std::string::npos);
    EXPECT_EQ(run.err.find("/.:"), std::string::npos);
}

}  // namespace
