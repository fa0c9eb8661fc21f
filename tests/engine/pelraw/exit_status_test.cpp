// The run's exit status: 0 when every input was handled (written, kept by the answer, or
// skipped for a reason that is no fault), 1 when any input failed, wherever it stands in the
// run.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/test_files.h"
#include "tests/engine/fixtures/camera_files.h"
#include "tests/engine/fixtures/jpeg_maker.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/pelraw/engine_run.h"

using namespace pelmora_test;

namespace {

constexpr uint32_t kWidth = 32, kHeight = 24;

// A small mosaic DNG; `width` is what its directory claims, the data is always kWidth wide.
// `short_by` bytes of its data are cut off the end.
Bytes dng(uint32_t width = kWidth, size_t short_by = 0) {
    Bytes data;
    for (uint32_t i = 0; i < kWidth * kHeight; i++)
        put_u16(data, static_cast<uint16_t>(300 + i % 97 * 20), TiffOrder::little);
    TiffIfd ifd;
    ifd.bytes(50706, {1, 1, 0, 0}).ascii(271, "Pelcam").ascii(272, "R1");
    ifd.longs(256, {width}).longs(257, {kHeight}).shorts(258, {16}).shorts(259, {1});
    ifd.shorts(262, {32803}).shorts(277, {1}).shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2});
    ifd.rationals(50728, {{1, 2}, {1, 1}, {4, 5}}).strip(data);
    Bytes file = write_tiff({ifd}, TiffOrder::little);
    file.resize(file.size() - short_by);
    return file;
}

Bytes jpeg_with_size() {
    ExifSpec exif;
    exif.width = 64, exif.height = 48;
    return add_exif_segment(make_jpeg(JpegSpec{}), exif);
}

Bytes cut(Bytes bytes) {
    bytes.resize(bytes.size() * 6 / 10);
    return bytes;
}

const std::string kLongName = std::string(246, 'n') + ".dng";  // its output's name: 256 bytes

struct Case {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> files;  // "sub/" makes a folder
    std::vector<std::string> options;
    std::vector<std::string> named;  // the inputs; none: the folder (-L)
    int status;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"RefusedRawBeforeAGoodOne",
         {{"a.dng", dng(70000)}, {"b.dng", dng()}},
         {"-X", "decode"},
         {},
         1},
        {"RefusedRawAfterAGoodOne",
         {{"a.dng", dng()}, {"c.dng", dng(70000)}},
         {"-X", "decode"},
         {},
         1},
        {"CutRawAmongGoodOnes",
         {{"a.dng", dng()}, {"b.dng", dng(kWidth, 300)}, {"c.dng", dng()}},
         {"-X", "decode"},
         {},
         1},
        {"RawOutputNameTooLong", {{kLongName, dng()}}, {"-X", "decode"}, {kLongName}, 1},
        {"JpegConverted", {{"x.jpg", jpeg_with_size()}}, {}, {"x.jpg"}, 0},
        {"JpegCutShort", {{"x.jpg", cut(jpeg_with_size())}}, {}, {}, 1},
        {"JpegWithoutSize", {{"x.jpg", make_jpeg(JpegSpec{})}}, {}, {}, 0},
        {"ExistingOutputKept",
         {{"x.jpg", jpeg_with_size()}, {"x_res32.jpg", Bytes{1, 2, 3}}},
         {},
         {},
         0},
        {"FolderHoldsOtherFiles",
         {{"notes.txt", Bytes(40, 'x')}, {"sub/", {}}, {"x.jpg", jpeg_with_size()}},
         {},
         {},
         0},
        {"RawLeftToItsJpeg",
         {{"x.dng", dng()}, {"x.jpg", jpeg_with_size()}},
         {"-X", "decode"},
         {},
         0},
        // A run killed outright leaves its temporary file; the next run passes over it.
        {"TemporaryFileOfAKilledRun",
         {{".pelraw-Ab12Cd", cut(jpeg_with_size())}, {"x.jpg", jpeg_with_size()}},
         {},
         {},
         0},
        // Its data is no lossless JPEG stream: the empty picture is damage, not a success.
        {"RawWithoutItsCompressedData",
         {{"x.cr2", camera_file_named("canon.cr2")}},
         {"-X", "decode"},
         {},
         1},
        {"NamedFileThatIsNoPhoto", {{"notes.txt", Bytes(40, 'x')}}, {}, {"notes.txt"}, 1},
        {"MissingNamedFile", {}, {}, {"absent.jpg"}, 1},
    };
    return table;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ExitStatus : public testing::TestWithParam<Case> {};

TEST_P(ExitStatus, FollowsTheWorstInput) {
    const Case& c = GetParam();
    reset_engine();
    TempDir dir;
    for (const auto& [name, bytes] : c.files) {
        if (name.back() == '/')
            std::filesystem::create_directory(dir.path() / name);
        else
            write_file(dir.file(name), bytes);
    }
    std::vector<std::string> arguments = {"pelraw", "-i", "-v", "-R", "32"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    if (c.named.empty()) {
        arguments.insert(arguments.end(), {"-L", dir.path().string()});
    } else {
        for (const std::string& name : c.named) arguments.push_back(dir.file(name));
    }
    const EngineRun run = run_engine(arguments);
    EXPECT_EQ(run.result, c.status) << run.err;
    // A JPEG the main job handles is never one that "cannot be decoded".
    EXPECT_EQ(run.err.find("Cannot decode file " + dir.file("x.jpg")), std::string::npos)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(Table, ExitStatus, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
