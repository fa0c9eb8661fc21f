// Whole camera files through identification and the entry: each vendor-compressed loader is
// chosen for its camera and decodes with the default options and with -D -4.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/raw/registry/registry.h"
#include "engine/raw/state/routines.h"
#include "engine/raw/state/state.h"
#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/identify_bytes.h"
#include "tests/engine/fixtures/loader_files.h"
#include "tests/engine/test_state.h"

namespace fs = std::filesystem;

namespace pelmora_test {

// Names the file in test output, rather than dumping its bytes.
void PrintTo(const LoaderFile& file, std::ostream* out) { *out << file.name; }

namespace {

// The one written image (PGM or PPM) and its width and height from the header.
struct Written {
    std::string name;
    int width = 0, height = 0;
};

Written written_image(const TempDir& dir) {
    Written w;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".pgm" && ext != ".ppm") continue;
        w.name = entry.path().filename().string();
        const Bytes bytes = read_file(entry.path().string());
        const std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 32));
        std::sscanf(head.c_str(), "P%*d %d %d", &w.width, &w.height);
    }
    return w;
}

struct Options {
    const char* name;
    std::vector<std::string> arguments;
};
const Options kOptions[] = {{"default", {}}, {"document_16bit", {"-D", "-4"}}};

class VendorCameras : public testing::TestWithParam<LoaderFile> {};

TEST_P(VendorCameras, AreIdentifiedForTheirLoaderAndDecode) {
    const LoaderFile& file = GetParam();
    reset_engine();
    identify_bytes(file.bytes);
    ASSERT_STREQ(pelraw::routine_name(state.load_routine), file.loader.c_str());
    ASSERT_GE(state.raw_image_count, 1u);
    const int width = state.image_width, height = state.image_height;
    for (const Options& options : kOptions) {
        SCOPED_TRACE(options.name);
        reset_engine();
        TempDir dir;
        const std::string path = dir.file(file.name);
        write_file(path, file.bytes);
        std::vector<std::string> arguments = {"pelraw"};
        arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
        arguments.push_back(path);
        const EngineRun run = run_engine(arguments);
        EXPECT_EQ(run.result, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const Written image = written_image(dir);
        EXPECT_NE(image.name, "") << "no image written";
        if (options.arguments.empty()) continue;
        // Document mode keeps the sensor's own size.
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, VendorCameras, testing::ValuesIn(loader_camera_files()),
                         [](const testing::TestParamInfo<LoaderFile>& info) {
                             std::string name = info.param.loader;
                             return name;
                         });

class DamagedVendorCameras : public testing::TestWithParam<LoaderFile> {};

// Files cut below the least data any stream of their size takes: their data was close to that
// least (fixed-size rows, or streams of the shortest codes).
const std::set<std::string> kCutBelowTheLeast = {"cut_sony_a100.arw", "cut_sony_a700.arw",
                                                 "cut_kodak_blocks.dcr"};

// Cut short or pointing past the end: one message naming the file, and the image still
// written from what was read; or, when the file cannot hold the size it claims, refused
// before decoding.
TEST_P(DamagedVendorCameras, ReportOnceAndStillWriteTheImage) {
    const LoaderFile& file = GetParam();
    reset_engine();
    identify_bytes(file.bytes);
    ASSERT_STREQ(pelraw::routine_name(state.load_routine), file.loader.c_str());
    const int width = state.image_width, height = state.image_height;
    reset_engine();
    TempDir dir;
    const std::string path = dir.file(file.name);
    write_file(path, file.bytes);
    const EngineRun run = run_engine({"pelraw", "-D", "-4", path});
    if (kCutBelowTheLeast.count(file.name)) {
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.err, path + ": image size " + std::to_string(width) + "x" +
                               std::to_string(height) + " needs more data than the file holds\n");
        EXPECT_EQ(written_image(dir).name, "");
        return;
    }
    EXPECT_EQ(run.result, 1) << run.err;  // damaged input fails, its picture still written
    EXPECT_EQ(run.err.rfind(path + ": ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(written_image(dir).name, "");
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedVendorCameras, testing::ValuesIn(bad_loader_files()),
                         [](const testing::TestParamInfo<LoaderFile>& info) {
                             std::string name = info.param.name;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) {
                                     return !std::isalnum(static_cast<unsigned char>(c));
                                 },
                                 '_');
                             return name;
                         });

}  // namespace

}  // namespace pelmora_test
