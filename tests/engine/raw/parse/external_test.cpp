/*
 * These tests cover how the engine finds and reads the JPEG that some cameras write beside a raw
 * file. A table drives pelraw::companion_jpeg_name through accepted and refused names. The
 * ExternalTest cases drive pelraw::parse_external through a ContainerTest fixture, whose open
 * places the raw bytes under a chosen name in a temporary folder. Those cases check the stderr
 * messages and check that the raw file's stream and size are back in place after the call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/raw/parse/external.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"
#include "tests/engine/raw/parse/container_fixture.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

struct NameCase {
    const char* input;
    const char* companion;  // nullptr: not named as those cameras name files
};

class CompanionName : public testing::TestWithParam<NameCase> {};

TEST_P(CompanionName, FollowsTheRules) {
    const NameCase& c = GetParam();
    // The buffer holds exactly as many characters as the input and is filled with '?', so the
    // comparison below also proves that the companion name has the input's length.
    std::string name(std::strlen(c.input), '?');
    bool named = pelraw::companion_jpeg_name(c.input, name.data());
    if (!c.companion) {
        EXPECT_FALSE(named);
        return;
    }
    ASSERT_TRUE(named);
    EXPECT_STREQ(name.c_str(), c.companion);
}

// The cases show the rules. The base must have eight characters and the extension three. For CRW
// names, the first four and last four characters of the base swap places and the extension becomes
// JPG (a mixed cRw gives jpg). For JPG names, the trailing number goes up by one with decimal
// carry, wrapping 9999 to 0000, and a base without digits comes back unchanged but still counts as
// named. Backslashes count as folder separators.
INSTANTIATE_TEST_SUITE_P(
    Table, CompanionName,
    testing::Values(
        NameCase{"CRW_0001.CRW", "0001CRW_.JPG"}, NameCase{"dir/crw_0001.crw", "dir/0001crw_.jpg"},
        NameCase{"dir/CRW_0001.cRw", "dir/0001CRW_.jpg"}, NameCase{"IMG_0099.jpg", "IMG_0100.jpg"},
        NameCase{"IMG_9999.JPG", "IMG_0000.JPG"},
        NameCase{"../x/IMG_0009.Jpg", "../x/IMG_0010.Jpg"},
        // The carry never leaves the base name.
        NameCase{"9/99999999.jpg", "9/00000000.jpg"}, NameCase{"99999999.jpg", "00000000.jpg"},
        NameCase{"IMG_ABCD.jpg", "IMG_ABCD.jpg"},
        NameCase{"C:\\raw\\CRW_0001.CRW", "C:\\raw\\0001CRW_.JPG"},
        // A dot inside the base swaps like any character; the folder stays.
        NameCase{"a.b/..CRW001.CRW", "a.b/W001..CR.JPG"}, NameCase{"CRW_001.CRW", nullptr},
        NameCase{"CRW_00001.CRW", nullptr}, NameCase{"CRW_0001.CRWX", nullptr},
        NameCase{"CRW_0001", nullptr}, NameCase{"dir.ext/CRW_0001", nullptr},
        NameCase{"", nullptr}));

class ExternalTest : public ContainerTest {};

TEST_F(ExternalTest, MissingCompanionIsReported) {
    open(Bytes(64, 0), "CRW_0001.CRW");
    std::FILE* raw = state.input.stream;
    testing::internal::CaptureStderr();
    pelraw::parse_external(state);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Failed to read metadata from " + dir().file("0001CRW_.JPG") + "\n");
    // The input stream afterwards is the same one that was open before the call.
    EXPECT_EQ(state.input.stream, raw);
}

TEST_F(ExternalTest, OtherNamesAreLeftAlone) {
    open(Bytes(64, 0), "CRW_01.CRW");
    testing::internal::CaptureStderr();
    pelraw::parse_external(state);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The companion is read, and then the state points back at the raw file: its stream, and its
// 64-byte size rather than the JPEG's 200. thumb_offset is cleared from 99, and raw_image_count
// goes from 0 to 1.
TEST_F(ExternalTest, CompanionIsReadThenRawFileRestored) {
    write_file(dir().file("0001CRW_.JPG"), Bytes(200, 0));
    open(Bytes(64, 0), "CRW_0001.CRW");
    std::FILE* raw = state.input.stream;
    state.report_progress = 1;
    state.thumb_offset = 99;
    state.raw_image_count = 0;
    state.capture_time = 5;  // a time already known: no complaint
    testing::internal::CaptureStderr();
    pelraw::parse_external(state);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Reading metadata from " + dir().file("0001CRW_.JPG") + " ...\n");
    EXPECT_EQ(state.input.stream, raw);
    EXPECT_EQ(state.input.size, 64);
    EXPECT_EQ(state.thumb_offset, 0u);
    EXPECT_EQ(state.raw_image_count, 1u);
}

// A folder that bears the companion name is skipped. No reading message appears even with
// report_progress on, and raw_image_count stays 0.
TEST_F(ExternalTest, FolderWithCompanionNameIsNotOpened) {
    std::filesystem::create_directory(dir().path() / "0001CRW_.JPG");
    open(Bytes(64, 0), "CRW_0001.CRW");
    state.report_progress = 1;
    testing::internal::CaptureStderr();
    pelraw::parse_external(state);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Reading metadata"), std::string::npos);
    EXPECT_EQ(state.raw_image_count, 0u);
}

}  // namespace
