// Vendor containers identified end to end through the engine's "-i -v" report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/raw/state/state.h"
#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/container_writer.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

// The sensor bytes read low byte first: 0x60, 0x09 give 0x0960 = 2400 and 0x40, 0x06 give 1600.
// The four bytes under 0x180e, read the same way, give 0x05f5e100 = 100000000, which is the
// timestamp the table expects. The property heap sits inside the outer heap under tag 0x300a,
// beside the make and model.
Bytes crw() {
    Bytes sensor = {0, 0, 0x60, 0x09, 0x40, 0x06};  // 2400 x 1600
    Bytes props = ciff_heap({{0x1031, sensor}, {0x180e, {0x00, 0xe1, 0xf5, 0x05}}});
    return crw_file(
        ciff_heap({{0x080a, ciff_make_and_model("Canon", "Canon EOS Test")}, {0x300a, props}}));
}

// mrw_prd takes height before width, so 1544, 2056 comes out as "Full size: 2056 x 1544". The make
// and model travel in a big-endian TIFF inside the TTW block. The expected camera line shows the
// make cut to its first word.
Bytes mrw() {
    TiffIfd ifd;
    ifd.ascii(271, "Minolta Co., Ltd.").ascii(272, "DiMAGE Test");
    Bytes tiff = write_tiff({ifd}, TiffOrder::big);
    return mrw_file('M', {{"PRD", mrw_prd(1544, 2056)}, {"TTW", tiff}, {"WBG", mrw_wbg()}}, 64);
}

// The make and model sit in the EXIF of the embedded JPEG. fuji_directory supplies the geometry
// and the white balance that the table expects as the camera multipliers.
Bytes raf() {
    TiffIfd ifd;
    ifd.ascii(271, "FUJIFILM").ascii(272, "FinePix Test");
    Bytes jpeg = with_exif(baseline_jpeg(16, 8), write_tiff({ifd}, TiffOrder::big));
    return raf_file(jpeg, fuji_directory(2160, 0));
}

// Each entry is tag, size, value: 0x108 and 0x109 give width 4108 and height 4128. The model text
// is empty, so the model name the table expects must come from the height.
Bytes phase_one() {
    return phase_one_file(0, {{0x108, 4, 4108}, {0x109, 4, 4128}, {0x10f, 4, 0x200}}, "");
}

// This is a text header whose X and Y lines give the 1024 x 768 the table expects. The zero
// padding brings the file to 1024 bytes.
Bytes rollei() {
    std::string text = "DSC-Image\nHDR=256\nX  = 1024\nY  = 768\nTX = 8\nTY = 8\nEOHD\n";
    Bytes file(text.begin(), text.end());
    file.resize(1024, 0);
    return file;
}

// foveon_file returns a layout of bytes and section positions, and only the bytes are written
// here. The expected camera line shows the make only once, even though the model text starts with
// it.
Bytes foveon() {
    return foveon_file({{"IMAG", foveon_image_body(2268, 1512, false)},
                        {"PROP", foveon_property_body(
                                     {{"CAMMANUF", "SIGMA"}, {"CAMMODEL", "SIGMA SD Test"}})}})
        .file;
}

struct IdentifyCase {
    const char* name;
    Bytes (*make)();
    std::vector<std::string> lines;  // each expected in the report
};

class ContainerIdentify : public testing::TestWithParam<IdentifyCase> {
protected:
    void SetUp() override { reset_engine(); }
};

// Each expected text must be followed by a newline in stdout, so it has to end a line; a longer
// value that merely starts with it does not match. A failure prints the line together with the
// whole stdout and stderr.
TEST_P(ContainerIdentify, ReportsTheCamera) {
    TempDir dir;
    std::string path = dir.file("input.raw");
    write_file(path, GetParam().make());
    EngineRun run = run_engine({"pelraw", "-i", "-v", path});
    for (const std::string& line : GetParam().lines)
        EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << "\n"
                                                                << run.out << run.err;
}

// Fixtures that take arguments, or none, are wrapped in capture-free lambdas, which convert to the
// plain function pointer that IdentifyCase holds. The last argument names each test after its
// case.
INSTANTIATE_TEST_SUITE_P(
    Table, ContainerIdentify,
    testing::Values(
        IdentifyCase{"crw",
                     crw,
                     {"Camera: Canon EOS Test", "Timestamp: 100000000", "Full size: 2400 x 1600"}},
        IdentifyCase{"mrw", mrw, {"Camera: Minolta DiMAGE Test", "Full size: 2056 x 1544"}},
        IdentifyCase{"raf",
                     raf,
                     {"Camera: FUJIFILM FinePix Test",
                      "Camera multipliers: 512.000000 302.000000 797.000000 302.000000"}},
        IdentifyCase{"phase_one", phase_one, {"Camera: Phase One H 20", "Full size: 4108 x 4128"}},
        IdentifyCase{"sinar",
                     [] { return sinar_file(); },
                     {"Camera: Sinar eMotion 22", "Full size: 5356 x 4056"}},
        IdentifyCase{"rollei", rollei, {"Camera: Rollei d530flex", "Full size: 1024 x 768"}},
        IdentifyCase{"smal",
                     [] { return smal_file(9); },
                     {"Camera: SMaL v9 640x480", "Full size: 640 x 480"}},
        IdentifyCase{"cine",
                     [] { return cine_file(); },
                     {"Camera: CINE 7320", "Timestamp: 1234567890", "Full size: 1280 x 800",
                      "Number of raw images: 3"}},
        IdentifyCase{"foveon", foveon, {"Camera: SIGMA SD Test", "Full size: 2268 x 1512"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A Nikon E900 raw file is known by its size alone; its time comes from the JPEG beside it.
TEST(ContainerIdentifyCompanion, ReadsTimeFromCompanionJpeg) {
    reset_engine();
    TempDir dir;
    std::string raw = dir.file("DSCN0001.RAW");
    write_file(raw, Bytes(1581060, 0));
    TiffIfd exif;
    exif.ascii(36867, "2003:04:05 06:07:08");
    TiffIfd ifd0;
    ifd0.sub_ifds(34665, {exif});
    // The companion name moves the digits of DSCN0001 in front of the letters. The date goes in
    // tag 36867 of an EXIF sub-directory reached through tag 34665, the layout the EXIF standard
    // uses.
    write_file(dir.file("0001DSCN.JPG"),
               with_exif(baseline_jpeg(16, 8), write_tiff({ifd0}, TiffOrder::little)));
    EngineRun run = run_engine({"pelraw", "-i", "-v", raw});
    EXPECT_NE(run.err.find("Reading metadata from " + dir.file("0001DSCN.JPG") + " ...\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("Failed to read metadata"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Camera: NIKON E900\n"), std::string::npos) << run.out;
    // This only shows that some time was read; it does not pin its value.
    EXPECT_EQ(run.out.find("Timestamp: 0\n"), std::string::npos) << run.out;
}

TEST(ContainerIdentifyCompanion, MissingCompanionIsReported) {
    reset_engine();
    TempDir dir;
    std::string raw = dir.file("DSCN0002.RAW");
    write_file(raw, Bytes(1581060, 0));
    EngineRun run = run_engine({"pelraw", "-i", "-v", raw});
    // Even with no JPEG beside the raw file, the message still names the path the companion would
    // have. Identification by size goes on regardless.
    EXPECT_NE(run.err.find("Failed to read metadata from " + dir.file("0002DSCN.JPG") + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("Camera: NIKON E900\n"), std::string::npos) << run.out;
}

}  // namespace
