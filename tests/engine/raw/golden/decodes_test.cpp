// The golden table of whole decodes: every fixture camera file through the entry, with option
// vectors that together reach every step of the pipeline. Each case's output files, messages
// and status are pinned by digest in decodes.txt, so that restructuring the engine cannot
// change a byte unseen. scripts/golden.sh rewrites the table (PELMORA_GOLDEN_UPDATE=1).
#include <gtest/gtest.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/thread_pool.h"
#include "tests/common/sha256.h"
#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/early_files.h"
#include "tests/engine/fixtures/foveon_writer.h"
#include "tests/engine/fixtures/ljpeg_files.h"
#include "tests/engine/fixtures/loader_files.h"
#include "tests/engine/fixtures/packed_files.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/fixtures/vendor_files.h"

using namespace pelmora_test;

namespace {

// Stands for the case's folder in option vectors and, before hashing, in the messages.
const std::string kFolder = "$DIR";
// Files without a capture time of their own take the modification time.
constexpr time_t kFileTime = 1234567890;
constexpr size_t kDigestDigits = 16;

// --- The camera files

// Files a case needs beside the camera file (a dark frame, a dead pixel list).
struct SideFile {
    std::string name;
    Bytes bytes;
};

struct GoldenFile {
    std::string name;
    Bytes bytes;
    std::vector<SideFile> side;
};

// A slope with a ripple on it, so that filters which leave a plane alone have work; the
// last rows pass the white level, so that the highlight modes have some too.
uint16_t site_value(int row, int col) {
    const int ripple = (row * row * 7 + col * col * 13 + row * col * 5) % 251;
    return static_cast<uint16_t>(300 + 37 * row + 23 * col + 4 * ripple);
}

// Tall enough for several bands of every step and two tiles of the AHD step, so that the
// thread counts are compared on work that is really split; narrow to stay small.
constexpr int kDngWidth = 24, kDngHeight = 264;
constexpr uint32_t kDngWhite = 9000;

// A mosaic DNG of site_value(), for what the fixture writers lack: `pattern` gives the
// colours of the 2 x 2 repeat, `matrix` a row per colour, `extra` more entries.
Bytes small_dng(
    const Bytes& pattern, const std::vector<std::pair<int32_t, int32_t>>& matrix,
    const std::function<void(TiffIfd&)>& extra = [](TiffIfd&) {}) {
    constexpr int kWidth = kDngWidth, kHeight = kDngHeight;
    Bytes data;
    for (int r = 0; r < kHeight; r++)
        for (int c = 0; c < kWidth; c++) put_u16(data, site_value(r, c), TiffOrder::little);
    TiffIfd ifd;
    ifd.bytes(50706, {1, 1, 0, 0}).ascii(271, "Maker").ascii(272, "Golden");
    ifd.longs(256, {kWidth}).longs(257, {kHeight}).shorts(258, {16}).shorts(259, {1});
    ifd.shorts(262, {32803}).shorts(277, {1});
    ifd.shorts(33421, {2, 2}).bytes(33422, pattern).srationals(50721, matrix);
    ifd.longs(50717, {kDngWhite});
    extra(ifd);
    ifd.strip(data);
    return write_tiff({ifd}, TiffOrder::little);
}

const Bytes kBayer = {0, 1, 1, 2};
const std::vector<std::pair<int32_t, int32_t>> kUnitMatrix = {
    {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}};

// Cyan, magenta, green and yellow sites: four colours, each a sum of primaries.
Bytes four_colour_dng() {
    return small_dng({3, 4, 1, 5}, {{1, 1},
                                    {1, 1},
                                    {0, 1},  // yellow
                                    {0, 1},
                                    {1, 1},
                                    {1, 1},  // cyan
                                    {1, 1},
                                    {0, 1},
                                    {1, 1},  // magenta
                                    {0, 1},
                                    {1, 1},
                                    {0, 1}});  // green
}

LayerFile calibrated_layers(int width, int height) {
    LayerFile f;
    f.picture = gradient_picture(width, height);
    f.camf = calibration_block(width, height);
    return f;
}

// A three-layer file with a coded preview, which the fixture lists lack.
Bytes layers_with_preview() {
    LayerFile f = calibrated_layers(24, 22);
    LayerPicture preview = gradient_picture(6, 4);
    for (uint16_t& v : preview.values) v &= 0xFF;
    f.preview_body = image_section_body(6, 4, coded_preview_stream(preview));
    return layer_file(f);
}

// The dark frame and dead pixel list of the mosaic DNG.
std::vector<SideFile> mosaic_side_files() {
    std::string dark =
        "P5\n" + std::to_string(kDngWidth) + " " + std::to_string(kDngHeight) + "\n65535\n";
    for (int i = 0; i < kDngWidth * kDngHeight; i++) {
        const int v = (i * 7) % 90;
        dark += static_cast<char>(v >> 8), dark += static_cast<char>(v);
    }
    const std::string dead = "# col row time\n5 4 0\n17 100 0\n20 250 0\n";
    return {{"dark.pgm", Bytes(dark.begin(), dark.end())},
            {"dead.txt", Bytes(dead.begin(), dead.end())}};
}

std::vector<GoldenFile> golden_files() {
    std::vector<GoldenFile> files;
    auto add = [&files](const std::string& name, const Bytes& bytes) {
        files.emplace_back();
        files.back().name = name;
        files.back().bytes = bytes;
    };
    for (const auto& f : loader_camera_files()) add(f.name, f.bytes);
    for (const auto& f : ljpeg_camera_files()) add(f.name, f.bytes);
    for (const auto& f : early_seed_files()) add(f.name, f.bytes);
    for (const auto& f : vendor_raw_files()) add(f.name, f.bytes);
    for (const auto& f : packed_camera_files()) add(f.name, f.bytes);
    add("mosaic.dng", small_dng(kBayer, kUnitMatrix));
    add("four_colour.dng", four_colour_dng());
    add("turned.dng", small_dng(kBayer, kUnitMatrix, [](TiffIfd& ifd) { ifd.shorts(50711, {2}); }));
    // Pixels twice as tall as wide: the output has twice the stored rows.
    add("stretched.dng", small_dng(kBayer, kUnitMatrix, [](TiffIfd& ifd) {
            ifd.rationals(50718, {{1, 1}, {2, 1}});
        }));
    add("sigma_preview.x3f", layers_with_preview());
    // Fewer columns than rows: stretched sideways on output; six bands of 16 rows.
    add("sigma_tall.x3f", layer_file(calibrated_layers(24, 96)));
    // Fewer than half as many rows as columns: a half-height sensor, stretched on output.
    add("sigma_half.x3f", layer_file(calibrated_layers(48, 22)));
    for (GoldenFile& f : files)
        if (f.name == "mosaic.dng") f.side = mosaic_side_files();
    return files;
}

// --- The cases

struct OptionSet {
    std::string label;
    std::vector<std::string> options;
};

const std::vector<OptionSet> kDefaultOptions = {{"default", {}}, {"D4", {"-D", "-4"}}};

// Fixtures of a hundred thousand sites and more, where a whole decode takes seconds under
// the sanitizers: "-D -4" pins what their loaders give; the steps after loading are pinned
// on the small files.
const std::set<std::string> kLargeFiles = {
    "sony_v3.srf",     "pixtura.raw",
    "kodak_dc120.kdc", "powershot600_short.crw",
    "kodak_kc.kdc",    "quicktake100_short.qtk",
    "casio.tif",       "kodak_dc120_plain.kdc",
    "nikon_e900.raw",  "casio_qv5700.raw",
};
const std::vector<OptionSet> kLargeFileOptions = {{"D4", {"-D", "-4"}}};

// Given to a Bayer mosaic, a four-colour mosaic, a turned sensor, a file with a preview and
// a three-layer file: together they reach every step.
const std::set<std::string> kEveryOptionFiles = {
    "mosaic.dng", "four_colour.dng", "turned.dng", "leaf_aptus.mos", "sigma_tall.x3f",
};
const std::vector<OptionSet> kEveryOption = {
    {"q0", {"-q", "0"}},
    {"q1", {"-q", "1"}},
    {"q2", {"-q", "2"}},
    {"h", {"-h"}},
    {"f", {"-f"}},
    {"d", {"-d"}},
    {"T4", {"-T", "-4"}},
    {"H2", {"-H", "2"}},
    {"H5", {"-H", "5"}},
    {"n100", {"-n", "100"}},
    {"C1", {"-C", "1.001", "0.999"}},
    {"C2", {"-C", "0.998", "1.002"}},
    {"m3", {"-m", "3"}},
    {"o0", {"-o", "0"}},
    {"o1", {"-o", "1"}},
    {"o2", {"-o", "2"}},
    {"o3", {"-o", "3"}},
    {"o4", {"-o", "4"}},
    {"o5", {"-o", "5"}},
    {"t5", {"-t", "5"}},
    {"s_all", {"-s", "all"}},
    {"w", {"-w"}},
    {"a", {"-a"}},
    {"A", {"-A", "4", "4", "16", "12"}},
    {"r", {"-r", "1.5", "1", "2", "1"}},
    {"kS", {"-k", "200", "-S", "3000"}},
    {"M", {"-M"}},
    {"j", {"-j"}},
    {"Wb2", {"-W", "-b", "2"}},
    {"v", {"-v"}},
};

// Paths only some files have: a shot of a four-shot file, the turned and stretched sensors
// left as stored, the side files of the mosaic.
const std::map<std::string, std::vector<OptionSet>> kFileOptions = {
    {"sinar_4shot.tif", {{"h", {"-h"}}, {"s_all", {"-s", "all"}}, {"s1", {"-s", "1"}}}},
    {"fujifilm.tif", {{"h", {"-h"}}, {"j", {"-j"}}}},
    {"stretched.dng", {{"h", {"-h"}}, {"j", {"-j"}}}},
    {"sigma_half.x3f", {{"j", {"-j"}}}},
    {"mosaic.dng",
     {{"K", {"-K", kFolder + "/dark.pgm"}}, {"vP", {"-v", "-P", kFolder + "/dead.txt"}}}},
};

struct Case {
    std::string name;  // file/label
    const GoldenFile* file;
    std::vector<std::string> options;  // kFolder stands for the case's folder
};

// Every file: its decodes, and "-e" (a preview, or the message that there is none).
std::vector<Case> golden_cases(const std::vector<GoldenFile>& files) {
    std::vector<Case> cases;
    for (const GoldenFile& f : files) {
        auto add = [&](const std::vector<OptionSet>& sets) {
            for (const OptionSet& set : sets)
                cases.push_back({f.name + "/" + set.label, &f, set.options});
        };
        add(kLargeFiles.count(f.name) ? kLargeFileOptions : kDefaultOptions);
        add({{"e", {"-e"}}});
        if (kEveryOptionFiles.count(f.name)) add(kEveryOption);
        if (auto at = kFileOptions.find(f.name); at != kFileOptions.end()) add(at->second);
    }
    return cases;
}

// --- Running a case and its line in the table

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string short_digest(const std::string& text) {
    return text.empty() ? "-" : sha256_hex(text).substr(0, kDigestDigits);
}

struct Result {
    std::string options;  // as the table shows them
    int status = 0;
    std::string err;                           // digest, "-" when empty
    std::map<std::string, std::string> files;  // output name -> digest
};

Result run_case(const Case& c) {
    TempDir dir;
    const std::string folder = dir.path().string();
    const std::string input = dir.file(c.file->name);
    write_file(input, c.file->bytes);
    const utimbuf times{kFileTime, kFileTime};
    EXPECT_EQ(utime(input.c_str(), &times), 0) << input;
    std::set<std::string> inputs = {c.file->name};
    for (const SideFile& s : c.file->side) {
        write_file(dir.file(s.name), s.bytes);
        inputs.insert(s.name);
    }
    std::vector<std::string> arguments = {"pelraw"};
    for (const std::string& o : c.options) arguments.push_back(replace_all(o, kFolder, folder));
    arguments.push_back(input);
    reset_engine();
    const EngineRun run = run_engine(arguments);
    Result r;
    for (const std::string& o : c.options) r.options += (r.options.empty() ? "" : " ") + o;
    r.status = run.result;
    r.err = short_digest(replace_all(run.err, folder, kFolder));
    for (const std::string& name : file_names(dir.path())) {
        if (inputs.count(name)) continue;
        const Bytes bytes = read_file(dir.file(name));
        r.files[name] = sha256_hex(bytes).substr(0, kDigestDigits);
    }
    return r;
}

// name [options] exit=N err=D output=D ...
std::string table_line(const std::string& name, const Result& r) {
    std::string line =
        name + " [" + r.options + "] exit=" + std::to_string(r.status) + " err=" + r.err;
    for (const auto& [file, digest] : r.files) line += " " + file + "=" + digest;
    return line;
}

// Reads a line back; false when it is not one.
bool parse_line(const std::string& line, Result& r) {
    const size_t open = line.find(" ["), close = line.find("] ");
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    r.options = line.substr(open + 2, close - open - 2);
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    int known = 0;
    while (fields >> field) {
        const size_t eq = field.rfind('=');
        if (eq == std::string::npos) return false;
        const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
        if (key == "exit")
            r.status = std::atoi(value.c_str()), known++;
        else if (key == "err")
            r.err = value, known++;
        else
            r.files[key] = value;
    }
    return known == 2;
}

// What differs from the result `want` (named `as`), field by field; empty when nothing does.
std::string differences(const Result& want, const Result& got, const char* as) {
    std::ostringstream d;
    if (want.status != got.status)
        d << "\n  exit status " << got.status << ", " << as << " " << want.status;
    if (want.err != got.err) d << "\n  standard error " << got.err << ", " << as << " " << want.err;
    for (const auto& [file, digest] : want.files) {
        auto at = got.files.find(file);
        if (at == got.files.end())
            d << "\n  " << file << " not written";
        else if (at->second != digest)
            d << "\n  " << file << " " << at->second << ", " << as << " " << digest;
    }
    for (const auto& [file, digest] : got.files)
        if (!want.files.count(file)) d << "\n  " << file << " written, not " << as;
    return d.str();
}

const char kHeader[] =
    "# Golden table of whole decodes (tests/engine/raw/golden/decodes_test.cpp).\n"
    "# One line per case: case name (camera file/option label), [option vector], exit status,\n"
    "# err= the digest of standard error (the case's folder replaced by $DIR first, \"-\" when\n"
    "# empty), then each file the run wrote, in name order, with its digest. Digests are the\n"
    "# first 16 hex digits of SHA-256.\n"
    "# Written by scripts/golden.sh, never by hand: a deliberate change of output shows in\n"
    "# review as a changed line, with the reason in the commit message.\n";

std::map<std::string, std::string> read_table(const std::string& path) {
    std::map<std::string, std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        lines[line.substr(0, line.find(" ["))] = line;
    }
    return lines;
}

class GoldenDecodes : public testing::Test {
protected:
    void TearDown() override {
        pelraw::set_engine_thread_count(0);
        reset_engine();
    }
};

TEST_F(GoldenDecodes, EveryCaseGivesItsRecordedBytes) {
    const bool update = std::getenv("PELMORA_GOLDEN_UPDATE") != nullptr;
    const std::vector<GoldenFile> files = golden_files();
    const std::vector<Case> cases = golden_cases(files);
    const std::map<std::string, std::string> table = read_table(PELMORA_GOLDEN_TABLE);
    if (!update) ASSERT_FALSE(table.empty()) << "no table at " << PELMORA_GOLDEN_TABLE;
    std::string written = kHeader;
    std::set<std::string> names, known_files;
    for (const GoldenFile& f : files) known_files.insert(f.name);
    // A renamed fixture would quietly lose its cases.
    for (const auto* list : {&kLargeFiles, &kEveryOptionFiles})
        for (const std::string& name : *list) EXPECT_TRUE(known_files.count(name)) << name;
    for (const auto& [name, sets] : kFileOptions) EXPECT_TRUE(known_files.count(name)) << name;
    for (const Case& c : cases) {
        ASSERT_TRUE(names.insert(c.name).second) << "case named twice: " << c.name;
        pelraw::set_engine_thread_count(1);
        const Result one = run_case(c);
        pelraw::set_engine_thread_count(0);
        const Result all = run_case(c);
        const std::string line = table_line(c.name, one);
        const std::string threads = differences(one, all, "with one thread");
        if (!threads.empty())
            ADD_FAILURE() << c.name << " [" << one.options << "]: " << pelraw::engine_thread_count()
                          << " threads differ from one thread:" << threads;
        if (update) {
            if (threads.empty()) written += line + "\n";
            continue;
        }
        auto at = table.find(c.name);
        if (at == table.end()) {
            ADD_FAILURE() << c.name << " [" << one.options
                          << "] is not in the table (scripts/golden.sh writes it)";
            continue;
        }
        Result recorded;
        if (!parse_line(at->second, recorded)) {
            ADD_FAILURE() << "unreadable line: " << at->second;
            continue;
        }
        if (recorded.options != one.options)
            ADD_FAILURE() << c.name << " [" << one.options << "]: recorded with ["
                          << recorded.options << "]";
        const std::string d = differences(recorded, one, "recorded");
        if (!d.empty()) ADD_FAILURE() << c.name << " [" << one.options << "]:" << d;
    }
    if (!update) {
        for (const auto& [name, line] : table)
            EXPECT_TRUE(names.count(name)) << "the table has a case no longer run: " << name;
    } else {
        std::ofstream out(PELMORA_GOLDEN_TABLE, std::ios::binary);
        out << written;
        ASSERT_TRUE(out.good()) << "cannot write " << PELMORA_GOLDEN_TABLE;
    }
}

// "" when the texts are equal, else their first differing line with the one before it.
std::string first_difference(const std::string& got, const std::string& want) {
    std::istringstream a(got), b(want);
    std::string previous, line_a, line_b;
    for (int number = 1;; number++) {
        bool more_a = static_cast<bool>(std::getline(a, line_a));
        bool more_b = static_cast<bool>(std::getline(b, line_b));
        if (!more_a && !more_b) return "";
        if (more_a != more_b || line_a != line_b)
            return "line " + std::to_string(number) + " (after \"" + previous + "\"): \"" +
                   (more_a ? line_a : "<end>") + "\" where alone \"" + (more_b ? line_b : "<end>") +
                   "\"";
        previous = line_a;
    }
}

// Nothing of one input's identification reaches the next: every file says the same of
// itself after all the others (in either order) as it says alone.
TEST_F(GoldenDecodes, EveryFileIdentifiesAfterOthersAsItDoesAlone) {
    TempDir dir;
    std::vector<std::string> paths;
    for (const GoldenFile& f : golden_files()) {
        paths.push_back(dir.file(f.name));
        write_file(paths.back(), f.bytes);
    }
    // What a run says of its inputs, less the first line (the run's output folder).
    auto identify = [](const std::vector<std::string>& inputs) {
        std::vector<std::string> arguments = {"pelraw", "-i", "-v"};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        reset_engine();
        EngineRun run = run_engine(arguments);
        run.out.erase(0, run.out.find('\n') + 1);
        return run;
    };
    auto expect_as_alone = [&identify](const std::vector<std::string>& order) {
        std::string out, err;
        for (const std::string& path : order) {
            const EngineRun alone = identify({path});
            out += alone.out;
            err += alone.err;
        }
        const EngineRun together = identify(order);
        EXPECT_EQ(first_difference(together.out, out), "");
        EXPECT_EQ(first_difference(together.err, err), "");
    };
    expect_as_alone(paths);
    expect_as_alone({paths.rbegin(), paths.rend()});
}

}  // namespace
