// Whole raw files whose white balance, model or pattern lives in a maker note or a vendor
// directory, identified through the engine entry as `pelraw -i -v` would be.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/vendor_files.h"

using namespace pelmora_test;

namespace {

// Writes the named vendor fixture into a temporary directory and runs the entry with -i -v on it.
// The directory exists until the run has finished; only the captured output leaves this function.
EngineRun identify_file(const std::string& name) {
    TempDir dir;
    std::string path = dir.file(name);
    write_file(path, vendor_file(name));
    return run_engine({"pelraw", "-i", "-v", path});
}

// Dots become underscores because gtest parameter names may hold only letters, digits and
// underscores.
std::string test_name(std::string file) {
    for (char& c : file)
        if (c == '.') c = '_';
    return file;
}

// One fixture name and the report lines it must produce. Each line may appear anywhere in the
// output, in any order.
struct ReportCase {
    const char* file;
    std::vector<std::string> expected;  // lines of the report
};

// Prints the case as its file name in gtest messages rather than as raw struct bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.file; }

class MakerNoteIdentify : public testing::TestWithParam<ReportCase> {
protected:
    void SetUp() override { reset_engine(); }
};

TEST_P(MakerNoteIdentify, ReportShowsWhatTheVendorDataSays) {
    EngineRun run = identify_file(GetParam().file);
    // These files are well formed, so nothing may reach the error stream.
    EXPECT_EQ(run.err, "");
    // Each line must be found with its newline, so a report line that only begins with the
    // expected text does not pass.
    for (const std::string& line : GetParam().expected)
        EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << "\nin:\n" << run.out;
}

// Shared by the families whose notes store the gains 2, 1 and 1.5; the fourth multiplier stays
// zero.
const std::string kTwoOneHalf = "Camera multipliers: 2.000000 1.000000 1.500000 0.000000";

INSTANTIATE_TEST_SUITE_P(
    Families, MakerNoteIdentify,
    testing::Values(
        ReportCase{"pentax.pef",
                   {"Camera: PENTAX K10D", "Full size: 256 x 64",
                    "Camera multipliers: 3.000000 1.000000 2.000000 0.000000"}},
        ReportCase{"nikon.nef",
                   {"Camera: NIKON D70", "ISO speed: 800", "Full size: 256 x 64", kTwoOneHalf}},
        ReportCase{"olympus.orf", {"Camera: OLYMPUS E-1", "Full size: 256 x 64", kTwoOneHalf}},
        ReportCase{
            "olympus_old.orf",
            {"Camera: OLYMPUS E-10", "Camera multipliers: 2.500000 1.000000 1.250000 0.000000"}},
        ReportCase{"canon.cr2",
                   {"Camera: Canon EOS 400D DIGITAL", "ISO speed: 200",
                    "Camera multipliers: 1000.000000 1100.000000 1300.000000 1200.000000"}},
        ReportCase{"kodak.dcr",
                   {"Camera: KODAK DCS Pro 14N", "ISO speed: 160",
                    "Camera multipliers: 2.000000 1.000000 4.000000 0.000000"}},
        ReportCase{"kodak_temperature.dcr",
                   {"Camera multipliers: 1024.000000 512.000000 256.000000 0.000000"}},
        ReportCase{
            "leaf.mos",
            {"Camera: Leaf Aptus 17", "Full size: 256 x 64", "Filter pattern: GRBGGRBGGRBGGRBG",
             "Camera multipliers: 2.000000 1.000000 4.000000 0.000000"}},
        ReportCase{"fujifilm.tif", {"Camera: FUJIFILM FinePix S5600", kTwoOneHalf}},
        ReportCase{"sony.arw", {"Camera: SONY DSLR-A100", kTwoOneHalf}},
        ReportCase{"panasonic.raw", {"Camera: Panasonic DMC-FZ30", kTwoOneHalf}},
        ReportCase{"leica.tif", {"Camera: LEICA DIGILUX 2", kTwoOneHalf}},
        ReportCase{"ricoh.tif", {"Camera: Ricoh GR", kTwoOneHalf}},
        ReportCase{"epson.erf", {"Camera: EPSON R-D1", kTwoOneHalf}},
        ReportCase{"casio.tif", {"Camera: CASIO EX-Z55", kTwoOneHalf}}),
    [](const testing::TestParamInfo<ReportCase>& info) { return test_name(info.param.file); });

// Each parameter names a malformed fixture from hostile_vendor_files.
class HostileVendorFiles : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override { reset_engine(); }
};

// Identification ends with what it could read, and the next input is handled as usual.
TEST_P(HostileVendorFiles, IdentifyWithWhatCouldBeRead) {
    EngineRun run = identify_file(GetParam());
    // However little was read, a camera line must still be printed.
    EXPECT_NE(run.out.find("\nCamera: "), std::string::npos) << run.out << run.err;
    // A well-formed file is run afterwards in the same test, with no reset in between, and must
    // still report its own gains. This shows nothing left by the malformed file changes the next
    // result.
    EXPECT_NE(identify_file("pentax.pef")
                  .out.find("Camera multipliers: 3.000000 1.000000 2.000000 0.000000\n"),
              std::string::npos);
}

// Collects only the fixture names; identify_file rebuilds the bytes from the name when the test
// runs.
std::vector<std::string> hostile_names() {
    std::vector<std::string> names;
    for (const VendorFile& f : hostile_vendor_files()) names.push_back(f.name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Files, HostileVendorFiles, testing::ValuesIn(hostile_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return test_name(info.param);
                         });

}  // namespace
