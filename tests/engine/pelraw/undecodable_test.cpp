// A camera raw file whose data no loader here reads (a GoPro GPR: DNG with VC-5 compression)
// is a raw file all the same: the run says why it cannot be decoded, fails it, uses its
// camera preview when asked to, and "Skip" identifies it like the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/raw/decode.h"
#include "engine/report/host.h"
#include "tests/common/test_files.h"
#include "tests/engine/fixtures/identify_bytes.h"
#include "tests/engine/fixtures/jpeg_maker.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/pelraw/outcome_host.h"

using namespace pelmora_test;

namespace {

constexpr int kWidth = 96, kHeight = 64;
constexpr int kPreviewWidth = 80, kPreviewHeight = 52;
constexpr const char* kVc5 = "DNG compression 9 (VC-5) is not supported";

// A mosaic DNG with the given compression (its data some bytes no loader reads) and, when
// given, a JPEG preview in a directory of its own.
Bytes dng(uint16_t compression, const Bytes& preview = {}, bool dng_version = true) {
    TiffIfd raw;
    if (dng_version) raw.bytes(50706, {1, 4, 0, 0});
    raw.ascii(271, "GoPro").ascii(272, "HERO9 Black");
    raw.longs(256, {kWidth}).longs(257, {kHeight}).shorts(258, {16}).shorts(259, {compression});
    raw.shorts(262, {32803}).shorts(277, {1}).shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2});
    raw.strip(Bytes(2000, 0x5A));
    if (preview.empty()) return write_tiff({raw}, TiffOrder::little);
    TiffIfd jpeg;
    jpeg.longs(256, {kPreviewWidth}).longs(257, {kPreviewHeight}).shorts(258, {8, 8, 8});
    jpeg.shorts(259, {6}).shorts(277, {3}).offset_to(513, preview);
    jpeg.longs(514, {static_cast<uint32_t>(preview.size())});
    return write_tiff({raw, jpeg}, TiffOrder::little);
}

Bytes preview_jpeg() {
    JpegSpec spec;
    spec.width = kPreviewWidth, spec.height = kPreviewHeight;
    return make_jpeg(spec);
}

class Undecodable : public testing::Test {
protected:
    void SetUp() override { reset_engine(); }

    std::string write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir_.file(name);
        write_file(path, bytes);
        return path;
    }

    TempDir dir_;
};

// A run with a host that hears the outcomes.
EngineRun run(const std::vector<std::string>& arguments, OutcomeHost& host) {
    pelraw::set_engine_host(&host);
    EngineRun result = run_engine(arguments);
    pelraw::set_engine_host(nullptr);
    return result;
}

struct ReasonCase {
    const char* label;
    Bytes file;
    const char* reason;
};

// The reason names what stands in the way: the compression by number, and by name where it
// is one raw files are known to use.
TEST_F(Undecodable, TheReasonNamesTheCompression) {
    const ReasonCase cases[] = {
        {"VC-5", dng(9), "cannot decode: DNG compression 9 (VC-5) is not supported"},
        {"deflate", dng(8), "cannot decode: DNG compression 8 (deflate) is not supported"},
        {"lossy JPEG", dng(34892),
         "cannot decode: DNG compression 34892 (lossy JPEG) is not supported"},
        {"JPEG XL", dng(52546), "cannot decode: DNG compression 52546 (JPEG XL) is not supported"},
        {"unknown", dng(12345), "cannot decode: DNG compression 12345 is not supported"},
        {"no DNG", dng(9, {}, false), "cannot decode: compression 9 (VC-5) is not supported"},
    };
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.label);
        reset_engine();
        identify_bytes(c.file);
        EXPECT_TRUE(pelraw::is_undecodable_camera_file(state));
        EXPECT_EQ(pelraw::cannot_decode_text(state), c.reason);
        EXPECT_STREQ(state.camera_make, "GoPro");  // identified all the same
    }
    reset_engine();
    identify_bytes(dng(1));  // the same file uncompressed decodes
    EXPECT_FALSE(pelraw::is_undecodable_camera_file(state));
}

struct RunCase {
    const char* label;
    std::vector<std::string> options;  // before the input
    bool in_folder;                    // -L the folder, else the file named
    bool preview;                      // the file carries a JPEG preview
    const char* reason;                // the outcome's
    bool failed;
    int status;
    bool message;  // "Cannot decode file NAME: reason" among the messages
    bool output;   // name_res40.jpg written
};

// What a run makes of it, with every raw mode, named or in a folder.
TEST_F(Undecodable, RunsSayWhyAndFailIt) {
    const std::string failed = std::string("cannot decode: ") + kVc5;
    const RunCase cases[] = {
        {"decode, named", {"-X", "decode"}, false, true, failed.c_str(), true, 1, true, false},
        {"decode, the window's folder run",
         {"-i", "-v", "-F", "-X", "decode"},
         true,
         false,
         failed.c_str(),
         true,
         1,
         true,
         false},
        {"preview, with one",
         {"-X", "preview"},
         false,
         true,
         "camera preview",
         false,
         0,
         false,
         true},
        {"preview, in a folder",
         {"-i", "-v", "-X", "preview"},
         true,
         true,
         "camera preview",
         false,
         0,
         false,
         true},
        {"preview, without one",
         {"-X", "preview"},
         false,
         false,
         failed.c_str(),
         true,
         1,
         true,
         false},
        {"skip, the window's folder run",
         {"-i", "-v", "-F"},
         true,
         true,
         "camera raw file, identified only",
         false,
         0,
         false,
         false},
        {"identify, named",
         {"-i"},
         false,
         false,
         "camera raw file, identified only",
         false,
         0,
         true,
         false},
        {"the default decode", {}, false, false, failed.c_str(), true, 1, true, false},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.label);
        reset_engine();
        OutcomeHost host;
        TempDir folder;
        const std::string path = folder.file("GOPR0001.GPR");
        write_file(path, dng(9, c.preview ? preview_jpeg() : Bytes{}));
        std::vector<std::string> arguments = {"pelraw", "-R", "40"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        if (c.in_folder)
            arguments.insert(arguments.end(), {"-L", folder.path().string()});
        else
            arguments.push_back(path);
        const EngineRun result = run(arguments, host);
        const pelraw::InputOutcome outcome = host.of("GOPR0001.GPR");
        EXPECT_EQ(outcome.reason, c.reason);
        EXPECT_EQ(outcome.failed, c.failed);
        EXPECT_EQ(result.result, c.status) << result.err;
        const std::string line = "Cannot decode file " + path + ": " + kVc5 + "\n";
        EXPECT_EQ(result.err.find(line) != std::string::npos, c.message) << result.err;
        EXPECT_EQ(std::filesystem::exists(folder.file("GOPR0001_res40.jpg")), c.output);
        EXPECT_EQ(result.err.find("not a JPEG"), std::string::npos) << result.err;
    }
}

// Its preview is its only picture: it serves outputs of any width (wider ones enlarge it,
// where a file that decodes would be decoded), with the camera's metadata.
TEST_F(Undecodable, ThePreviewServesEveryWidth) {
    const std::string path = write("GOPR0002.GPR", dng(9, preview_jpeg()));
    for (int width : {40, 120}) {
        SCOPED_TRACE(width);
        reset_engine();
        OutcomeHost host;
        const std::string text = std::to_string(width);
        const EngineRun result = run({"pelraw", "-X", "preview", "-R", text, path}, host);
        ASSERT_EQ(result.result, 0) << result.err;
        EXPECT_EQ(host.of("GOPR0002.GPR").reason, "camera preview");
        const std::string output = dir_.file("GOPR0002_res" + text + ".jpg");
        const DecodedJpeg written = decode_jpeg_file(output);
        ASSERT_TRUE(written.ok);
        EXPECT_EQ(written.width, width);
        EXPECT_EQ(written.height, width * kPreviewHeight / kPreviewWidth);  // 26, 78
        const Bytes jpeg = read_file(output);
        const std::string make("GoPro\0", 6);
        EXPECT_NE(std::search(jpeg.begin(), jpeg.end(), make.begin(), make.end()), jpeg.end());
    }
}

}  // namespace
