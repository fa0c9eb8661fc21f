/*
 * Checks the step that writes resized JPEG copies of an input, named with _res and _tn suffixes.
 * The Variants fixture resets the engine, forgets any remembered "always" answer and installs a
 * RecordingHost, which logs started and completed notices and answers overwrite questions from a
 * queue. prepare then fills the shared state as identification and options would, and run_step
 * calls generate_variants with stdout and stderr captured. Parameter tables cover names and sizes,
 * refused inputs and widths, and later tests drive whole runs through the engine entry. TearDown
 * must clear state.input_name, which points into the fixture's own string.
 */
#include "engine/resize/variants.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "engine/report/host.h"
#include "engine/pelraw/options.h"
#include "engine/raw/state/state.h"
#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/jpeg_maker.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

// One host notice: its kind, the path it names, and the width and height it carries.
struct Notice {
    std::string kind, path;
    int width, height;
};

// Records notices and answers overwrite questions from a list.
class RecordingHost : public pelraw::EngineHost {
public:
    void upstream_img_started_message(const char* path, int width, int height) override {
        notices.push_back({"started", path, width, height});
    }
    void upstream_img_completed_message(const char* path, int width, int height) override {
        notices.push_back({"completed", path, width, height});
    }
    // Each question is logged, then answered with the next queued answer. An empty queue answers
    // kAnswerNo, so a test that queues nothing never replaces a file.
    int ask_overwrite(const char* path) override {
        questions.push_back(path);
        if (answers.empty()) return pelraw::kAnswerNo;
        int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::vector<Notice> notices;
    std::vector<std::string> questions;
    std::deque<int> answers;
};

struct StepOutput {
    std::string out, err;
};

class Variants : public testing::Test {
protected:
    void SetUp() override {
        reset_engine();
        // Without this, a kAnswerAlways given in an earlier test would let this one replace files
        // without asking.
        pelraw::forget_overwrite_always();
        pelraw::set_engine_host(&host_);
    }
    void TearDown() override {
        pelraw::set_engine_host(nullptr);
        // input_name points into input_, which ends with the fixture, so it is cleared first.
        state.input_name = "";
    }

    // The state identification and the options would leave for this input.
    void prepare(const std::string& name, int raw_width, int raw_height,
                 const char* width_text = nullptr, bool rgb = true) {
        // input_name borrows input_'s buffer, so input_ must stay unchanged while the step runs; a
        // later prepare reassigns both together.
        input_ = dir_.file(name);
        state.input_name = input_.c_str();
        // Each prepare starts a new outcome, so a fixture reused across rounds judges each round
        // on its own.
        state.start_outcome("");
        // The sizes are stored as 16-bit values, so only sizes up to 65535 come through unchanged.
        state.raw_width = static_cast<uint16_t>(raw_width);
        state.raw_height = static_cast<uint16_t>(raw_height);
        // A null width_text means no -R, and the step then writes its fixed series instead of one
        // custom width.
        state.call.custom_variant = width_text != nullptr;
        state.variant_width_text = width_text ? width_text : "";
        state.call.rgb_output = rgb;
        state.call.jpeg_quality = 90;
        // Force is on by default; only the base-thumbnail test turns it off.
        state.force_variants = 1;
    }

    StepOutput run_step() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The request is built from the state as prepare left it, and the result lands in
        // state.outcome().
        pelraw::generate_variants(pelraw::variant_request(state), nullptr, state.outcome());
        // The stdio buffers are flushed before the captures are read, or text still held in them
        // would be missed.
        std::fflush(stdout);
        std::fflush(stderr);
        StepOutput output;
        output.out = testing::internal::GetCapturedStdout();
        output.err = testing::internal::GetCapturedStderr();
        return output;
    }

    std::set<std::string> files() const { return file_names(dir_.path()); }

    TempDir dir_;
    std::string input_;
    RecordingHost host_;
};

struct Output {
    const char* name;
    int width, height;
};

// Identification's size decides whether and which sizes are written; the shapes follow the
// decoded frame.
struct NamingCase {
    const char* input;
    int picture_width, picture_height;  // what the file holds
    int raw_width, raw_height;          // what identification reported
    const char* width_text;             // null: no -R
    std::vector<Output> outputs;
};

class Naming : public Variants, public testing::WithParamInterface<NamingCase> {};

// Without -R, the three tn sizes are always written, and the res sizes depend on the reported
// size. In the table, 684 by 456 gets thumbnails only, while 1300 by 975 gets res684, res900 and
// res1280.
TEST_P(Naming, NamesAndSizesFollowTheMetadata) {
    // Heights follow the frame's shape at the written width, made even. For example, 300 by 200 at
    // 640 is 426.67 and is written as 426, while 400 by 300 at 641 has its width raised to 642 and
    // its height of 481.5 made 482.
    const NamingCase& c = GetParam();
    prepare(c.input, c.raw_width, c.raw_height, c.width_text, false);
    write_file(input_, make_jpeg({c.picture_width, c.picture_height}));
    StepOutput output = run_step();

    // Only the input and the listed outputs may exist; the nosize row, reported as 0 by 0, expects
    // the input alone.
    std::set<std::string> expected = {c.input};
    for (const Output& o : c.outputs) {
        expected.insert(o.name);
        DecodedJpeg out = decode_jpeg_file(dir_.file(o.name));
        ASSERT_TRUE(out.ok) << o.name;
        EXPECT_EQ(out.width, o.width) << o.name;
        EXPECT_EQ(out.height, o.height) << o.name;
        EXPECT_EQ(out.sampling[0][0], 2);  // 4:2:2 planes
        EXPECT_EQ(out.sampling[1][0], 1);
        EXPECT_EQ(out.sampling[1][1], 2);
    }
    EXPECT_EQ(files(), expected) << output.err;
    if (!c.outputs.empty()) {
        // The first listed output is the one the "Generating" line names on stdout.
        std::string line = "Generating tn_filename(" + dir_.file(c.outputs[0].name) + ")\n";
        EXPECT_NE(output.out.find(line), std::string::npos);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, Naming,
    testing::Values(
        NamingCase{"photo.JPG", 300, 200, 3000, 2000, "640", {{"photo_res640.jpg", 640, 426}}},
        NamingCase{"photo.jpg", 400, 300, 4000, 3000, "641", {{"photo_res641.jpg", 642, 482}}},
        NamingCase{"wide.jpg", 100, 60, 1000, 600, nullptr,
                   {{"wide_tn200.jpg", 200, 120}, {"wide_tn120.jpg", 120, 72},
                    {"wide_tn100.jpg", 100, 60}, {"wide_res684.jpg", 684, 410},
                    {"wide_res900.jpg", 900, 540}}},
        NamingCase{"mid.jpg", 900, 600, 900, 600, nullptr,
                   {{"mid_tn200.jpg", 200, 134}, {"mid_tn120.jpg", 120, 80},
                    {"mid_tn100.jpg", 100, 66}, {"mid_res684.jpg", 684, 456},
                    {"mid_res900.jpg", 900, 600}}},
        NamingCase{"small.jpg", 68, 45, 684, 456, nullptr,
                   {{"small_tn200.jpg", 200, 132}, {"small_tn120.jpg", 120, 80},
                    {"small_tn100.jpg", 100, 66}}},
        NamingCase{"large.jpg", 130, 97, 1300, 975, nullptr,
                   {{"large_tn200.jpg", 200, 150}, {"large_tn120.jpg", 120, 90},
                    {"large_tn100.jpg", 100, 74}, {"large_res684.jpg", 684, 510},
                    {"large_res900.jpg", 900, 672}, {"large_res1280.jpg", 1280, 956}}},
        NamingCase{"image.jpeg", 100, 60, 1000, 600, "640", {{"image_res640.jpg", 640, 384}}},
        NamingCase{"Mixed.JpEg", 100, 60, 1000, 600, "64", {{"Mixed_res64.jpg", 64, 38}}},
        // A frame far from what the metadata claims keeps its own shape.
        NamingCase{"claims.jpg", 64, 48, 8000, 100, "120", {{"claims_res120.jpg", 120, 90}}},
        NamingCase{"nosize.jpg", 100, 60, 0, 0, "640", {}}),
    [](const testing::TestParamInfo<NamingCase>& info) {
        // Parameter names come from the input with dots made into underscores, since test names
        // take only letters, digits and underscores.
        std::string name = info.param.input;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });
// clang-format on

TEST_F(Variants, OutputIsFilledWithThePictureWhateverTheMetadataSays) {
    // The file holds a small solid picture; the metadata claims a far larger one.
    prepare("solid.jpg", 3000, 2000, "640", true);
    // 120 by 80 pixels of one colour, three bytes each.
    RgbPixels pixels(120 * 80 * 3);
    for (size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = 200;
        pixels[i + 1] = 40;
        pixels[i + 2] = 90;
    }
    write_file(input_, make_jpeg({120, 80, JpegColour::ycbcr, 1, 1, 100}, pixels));
    run_step();
    // The metadata claims 3000 by 2000, but the 640-wide output takes the frame's 3:2 shape, 426
    // rows. Every pixel within 4 of the source colour shows that the picture fills the whole
    // output.
    DecodedJpeg out = decode_jpeg_file(dir_.file("solid_res640.jpg"));
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.width, 640);
    EXPECT_EQ(out.height, 426);
    // rgb was true in prepare, so the output is stored as RGB.
    EXPECT_EQ(out.stored_colour, JCS_RGB);
    for (size_t i = 0; i < out.rgb.size(); i += 3) {
        ASSERT_NEAR(out.rgb[i], 200, 4) << i / 3;
        ASSERT_NEAR(out.rgb[i + 1], 40, 4) << i / 3;
        ASSERT_NEAR(out.rgb[i + 2], 90, 4) << i / 3;
    }
}

TEST_F(Variants, RgbRunWritesTheWholeFixedSeriesAsRgb) {
    // A 700 by 500 report gets the three thumbnails and res684; each is checked for RGB storage,
    // and any other file goes unchecked.
    prepare("series.jpg", 700, 500, nullptr, true);
    write_file(input_, make_jpeg({70, 50}));
    run_step();
    for (const char* name :
         {"series_tn200.jpg", "series_tn120.jpg", "series_tn100.jpg", "series_res684.jpg"}) {
        DecodedJpeg out = decode_jpeg_file(dir_.file(name));
        ASSERT_TRUE(out.ok) << name;
        EXPECT_EQ(out.stored_colour, JCS_RGB) << name;
    }
}

TEST_F(Variants, NoticesCarryTheInputAndTheLastOutput) {
    prepare("n.jpg", 1000, 600, nullptr, false);
    write_file(input_, make_jpeg({100, 60}));
    run_step();
    // Exactly two notices. started names the input with identification's 1000 by 600, not the 100
    // by 60 frame. completed names the last output of the series, n_res900.jpg, and carries the
    // same width.
    ASSERT_EQ(host_.notices.size(), 2u);
    EXPECT_EQ(host_.notices[0].kind, "started");
    EXPECT_EQ(host_.notices[0].path, input_);
    EXPECT_EQ(host_.notices[0].width, 1000);
    EXPECT_EQ(host_.notices[0].height, 600);
    EXPECT_EQ(host_.notices[1].kind, "completed");
    EXPECT_EQ(host_.notices[1].path, dir_.file("n_res900.jpg"));
    EXPECT_EQ(host_.notices[1].width, 1000);
}

TEST_F(Variants, ExistingBaseThumbnailWithoutForceStopsQuietly) {
    prepare("t.jpg", 1000, 600);
    // Without force, an existing t_tn200.jpg ends the step before anything is written or said:
    // stdout is empty, no notice is sent, and that file is untouched.
    state.force_variants = 0;
    write_file(input_, make_jpeg({100, 60}));
    write_file(dir_.file("t_tn200.jpg"), std::string("mine"));
    StepOutput output = run_step();
    EXPECT_EQ(output.out, "");
    EXPECT_TRUE(host_.notices.empty());
    EXPECT_EQ(files(), (std::set<std::string>{"t.jpg", "t_tn200.jpg"}));
}

// ---------------------------------------------------------------------------------------------
// Overwriting

TEST_F(Variants, ExistingOutputFollowsTheAnswer) {
    struct Case {
        int answer;
        bool replaced;
    };
    // Only kAnswerYes replaces; kAnswerNo and unknown values such as 2315 and -1 keep the file.
    const Case cases[] = {
        {pelraw::kAnswerNo, false},
        {2315, false},
        {-1, false},  // unknown answers keep it
        {pelraw::kAnswerYes, true},
    };
    for (const Case& c : cases) {
        prepare("o.jpg", 300, 200, "100");
        write_file(input_, make_jpeg({30, 20}));
        write_file(dir_.file("o_res100.jpg"), std::string("keep me"));
        host_.answers = {c.answer};
        host_.notices.clear();
        run_step();
        // The file is read twice, once for its bytes and once for its size.
        std::string content(
            reinterpret_cast<const char*>(read_file(dir_.file("o_res100.jpg")).data()),
            read_file(dir_.file("o_res100.jpg")).size());
        EXPECT_EQ(content == "keep me", !c.replaced) << c.answer;
        ASSERT_FALSE(host_.notices.empty());
        // A kept file ends the step at the started notice; only a replaced one reaches completed.
        EXPECT_EQ(host_.notices.back().kind, c.replaced ? "completed" : "started") << c.answer;
        EXPECT_EQ(files().size(), 2u);  // no temporary file left either way
    }
}

TEST_F(Variants, AlwaysIsRememberedForTheRestOfTheProcess) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        prepare(name, 300, 200, "100");
        write_file(input_, make_jpeg({30, 20}));
        // The output name is the input's path without ".jpg", plus "_res100.jpg".
        std::string output = input_.substr(0, input_.size() - 4) + "_res100.jpg";
        write_file(output, std::string("old"));
        host_.answers = {pelraw::kAnswerAlways};
        run_step();
        EXPECT_TRUE(decode_jpeg_file(output).ok) << name;
    }
    // Only the first output is asked about; the Always answer covers b and c.
    EXPECT_EQ(host_.questions.size(), 1u);
    EXPECT_EQ(host_.questions[0], dir_.file("a_res100.jpg"));
}

// An output that appears after the question was (not) asked is another program's: kept.
TEST_F(Variants, AnOutputMadeWhileTheJobRunsIsNotReplaced) {
    // The job is planned while no output exists, so no question is asked. The output then appears
    // before the job runs, and the job refuses to replace it, leaving "theirs" and the reason
    // "cannot write the output: File exists".
    prepare("n.jpg", 300, 200, "100");
    write_file(input_, make_jpeg({30, 20}));
    std::unique_ptr<pelraw::VariantJob> job =
        pelraw::plan_variants(pelraw::variant_request(state), nullptr, state.outcome());
    ASSERT_TRUE(job);
    write_file(dir_.file("n_res100.jpg"), std::string("theirs"));
    testing::internal::CaptureStderr();
    pelraw::run_variant_job(*job);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(dir_.file("n_res100.jpg")), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));
    EXPECT_EQ(job->outcome.reason, "cannot write the output: File exists");
    EXPECT_EQ(files(), (std::set<std::string>{"n.jpg", "n_res100.jpg"}));
    EXPECT_TRUE(host_.questions.empty());
}

TEST_F(Variants, WithoutAHostExistingFilesAreKeptAndSaidSo) {
    // With no host there is nobody to ask, so the existing output is kept and stderr says so.
    pelraw::set_engine_host(nullptr);
    prepare("d.jpg", 300, 200, "100");
    write_file(input_, make_jpeg({30, 20}));
    write_file(dir_.file("d_res100.jpg"), std::string("old"));
    StepOutput output = run_step();
    EXPECT_EQ(read_file(dir_.file("d_res100.jpg")), (Bytes{'o', 'l', 'd'}));
    EXPECT_NE(output.err.find(dir_.file("d_res100.jpg") + ": already exists, kept"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Bad input: a message naming the file, no output, and nothing left behind.

struct BadCase {
    // One refused input: its label, the -R text, a function that builds its bytes, and the
    // expected start of its outcome reason.
    const char* label;
    const char* width_text;
    // A function rather than bytes, so each round builds its own input.
    Bytes (*contents)();
    const char* reason;    // how the input's outcome begins
    bool named_on_stderr;  // a refused width is said once per run, by the entry
};

// A 60 by 40 JPEG that the other byte makers start from.
Bytes good() { return make_jpeg({60, 40}); }
Bytes truncated() {
    Bytes b = good();
    b.resize(b.size() / 2);
    return b;
}
Bytes header_only() {
    Bytes b = good();
    // Only the first 200 bytes of the good file.
    b.resize(200);
    return b;
}
Bytes corrupt() {
    Bytes b = good();
    // Thirty bytes from the middle are set to 0xFF, with the length kept.
    for (size_t i = b.size() / 2; i < b.size() / 2 + 30; i++) b[i] = 0xFF;
    return b;
}
Bytes text() { return Bytes{'h', 'e', 'l', 'l', 'o', '\n'}; }
Bytes nothing() { return {}; }

class BadInputs : public Variants, public testing::WithParamInterface<BadCase> {};

TEST_P(BadInputs, AreReportedAndLeaveNoFile) {
    const BadCase& c = GetParam();
    // Each case runs both with and without RGB output, and prepare starts a fresh outcome for each
    // round.
    for (bool rgb : {true, false}) {
        prepare("bad.jpg", 600, 400, c.width_text, rgb);
        write_file(input_, c.contents());
        StepOutput output = run_step();
        if (c.named_on_stderr) {
            EXPECT_NE(output.err.find(input_ + ": "), std::string::npos) << c.label << output.err;
        }
        // Every failure is a skip, with its reason checked as a prefix, no file but the input, and
        // no completed notice.
        EXPECT_EQ(state.outcome().kind, pelraw::OutcomeKind::skipped) << c.label;
        EXPECT_EQ(state.outcome().reason.rfind(c.reason, 0), 0u)
            << c.label << ": " << state.outcome().reason;
        EXPECT_EQ(files(), std::set<std::string>{"bad.jpg"}) << c.label;
        for (const Notice& notice : host_.notices) EXPECT_NE(notice.kind, "completed");
    }
}

// Width refusals cover an empty text, zero, signs, a word, spaces, an exponent, a path, and 65535
// and 70000, which are above the largest width taken, 65500.
INSTANTIATE_TEST_SUITE_P(
    Table, BadInputs,
    testing::Values(
        BadCase{"truncated", "300", truncated, "truncated or corrupt: ", true},
        BadCase{"header_only", "300", header_only, "truncated or corrupt: ", true},
        BadCase{"corrupt", "300", corrupt, "truncated or corrupt: ", true},
        BadCase{"not_a_jpeg", "300", text, "not a JPEG", true},
        BadCase{"empty_file", "300", nothing, "not a JPEG", true},
        BadCase{"empty_width", "", good, "width \"\" refused", false},
        BadCase{"zero_width", "0", good, "width \"0\" refused", false},
        BadCase{"negative_width", "-640", good, "width \"-640\" refused", false},
        BadCase{"word_width", "wide", good, "width \"wide\" refused", false},
        BadCase{"absurd_width", "70000", good, "width \"70000\" refused", false},
        BadCase{"too_large_for_jpeg", "65535", good, "width \"65535\" refused", false},
        BadCase{"width_with_a_path", "64/../x", good, "width \"64/../x\" refused", false},
        BadCase{"width_with_letters", "1200abc", good, "width \"1200abc\" refused", false},
        BadCase{"width_with_exponent", "1e3", good, "width \"1e3\" refused", false},
        BadCase{"width_with_space", " 1200", good, "width \" 1200\" refused", false},
        BadCase{"width_with_sign", "+1200", good, "width \"+1200\" refused", false}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.label); });

// The failure line goes to stdout, apart from the stderr message that names the input.
TEST_F(Variants, UndecodableInputPrintsTheFailureLine) {
    prepare("t.jpg", 600, 400, "300");
    write_file(input_, truncated());
    StepOutput output = run_step();
    EXPECT_NE(output.out.find("ERROR: Failed to read file in memory for thumbnail generation.\n"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Names of generated files

TEST(GeneratedName, MatchesOnlyTheStepsOwnSuffixes) {
    // A generated name ends its last path part in _res or _tn, then digits, then a lowercase
    // ".jpg". A suffix on a folder does not count, and a last suffix after another one still
    // matches. A temporary name must be the whole last part: ".pelraw-" followed by exactly six
    // letters or digits.
    struct Case {
        const char* path;
        bool generated;
    };
    const Case cases[] = {
        {"/d/a_res800.jpg", true},
        {"/d/a_tn120.jpg", true},
        {"/d/a_res.jpg", false},
        {"/d/a_res800x600.jpg", false},
        {"/d/a_res800.JPG", false},
        {"/d/a_res800.jpg.bak", false},
        {"/d_res1/photo.jpg", false},
        {"/d_tn5/a_tn200.jpg", true},
        {"/d/a_res12_tn3.jpg", true},
        {"/d/a_tn3_res.jpg", false},
        {"/d/plain.jpg", false},
        // Temporary files: ".pelraw-" and exactly six letters or digits.
        {"/d/.pelraw-Ab12Cd", true},
        {".pelraw-zzzzzz", true},
        {"/d/.pelraw-Ab12C", false},
        {"/d/.pelraw-Ab12Cd7", false},
        {"/d/.pelraw-Ab_2Cd", false},
        {"/d/x.pelraw-Ab12Cd", false},
        {"/.pelraw-Ab12Cd/a.jpg", false},
    };
    for (const Case& c : cases) EXPECT_EQ(pelraw::is_generated_name(c.path), c.generated) << c.path;
}

TEST_F(Variants, DirectoryModeSkipsGeneratedNamesSilently) {
    for (const char* name : {"a_res800.jpg", "a_tn120.jpg", "a_res.jpg", "a_res800x600.jpg"})
        write_file(dir_.file(name), std::string("x"));
    // All four files hold "x". The two generated names are skipped without a word, while the other
    // two are taken as inputs and stderr names them.
    EngineRun run = run_engine({"pelraw", "-i", "-L", dir_.path().string(), "-R", "100"});
    EXPECT_EQ(run.err.find("a_res800.jpg"), std::string::npos);
    EXPECT_EQ(run.err.find("a_tn120.jpg"), std::string::npos);
    EXPECT_NE(run.err.find("a_res.jpg"), std::string::npos);
    EXPECT_NE(run.err.find("a_res800x600.jpg"), std::string::npos);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Through the engine entry, with identification reading the camera metadata.

TEST_F(Variants, CameraJpegsOfAFolderAsTheApplicationRunsThem) {
    // A baseline JPEG's own frame header gives its size; a progressive one has only what its
    // EXIF directories say, which may be nothing or another size than the picture's.
    Bytes baseline = make_jpeg({160, 120});
    JpegSpec progressive_spec{160, 120};
    progressive_spec.progressive = true;
    Bytes progressive = make_jpeg(progressive_spec);
    // The EXIF maker and model here are what the "Camera:" line shows. sized states 1600 by 1000,
    // nosize states no size at all, and broken puts a truncated picture behind its EXIF segment.
    write_file(dir_.file("camera.jpg"), add_exif_segment(baseline, {"Pelcam", "Model 1"}));
    write_file(dir_.file("sized.jpg"),
               add_exif_segment(progressive, {"Pelcam", "Model 1", 1600, 1000}));
    write_file(dir_.file("nosize.JPG"), add_exif_segment(progressive, {"Pelcam", "Model 1"}));
    write_file(dir_.file("broken.jpg"), add_exif_segment(truncated(), {"Pelcam", "Model 1"}));
    const std::vector<std::string> arguments = {"pelraw", "-i", "-v",  "-F", "-Q",
                                                "90",     "-O", "rgb", "-L", dir_.path().string(),
                                                "-R",     "640"};
    EngineRun run = run_engine(arguments);

    // The EXIF size lets a file qualify; the frame's own shape decides the output's.
    const Output expected[] = {{"camera_res640.jpg", 640, 480}, {"sized_res640.jpg", 640, 480}};
    for (const Output& o : expected) {
        DecodedJpeg out = decode_jpeg_file(dir_.file(o.name));
        ASSERT_TRUE(out.ok) << o.name << run.out << run.err;
        EXPECT_EQ(out.width, o.width);
        EXPECT_EQ(out.height, o.height);
        EXPECT_EQ(out.stored_colour, JCS_RGB);
    }
    EXPECT_NE(run.out.find("Camera: Pelcam Model 1\n"), std::string::npos);
    EXPECT_NE(run.err.find(dir_.file("broken.jpg") + ": "), std::string::npos);
    // nosize gets no output and broken only a stderr message, so the folder holds the four inputs
    // and two outputs.
    EXPECT_EQ(files(), (std::set<std::string>{"camera.jpg", "sized.jpg", "nosize.JPG", "broken.jpg",
                                              "camera_res640.jpg", "sized_res640.jpg"}));

    // A second run finds its own outputs: skipped as inputs, asked about as outputs.
    host_.answers = {pelraw::kAnswerNo, pelraw::kAnswerNo};
    // Two No answers, one per existing output. The absence of a "Filename:" line for an output
    // shows it was not identified as an input.
    run = run_engine(arguments);
    std::set<std::string> asked(host_.questions.begin(), host_.questions.end());
    EXPECT_EQ(asked, (std::set<std::string>{dir_.file("camera_res640.jpg"),
                                            dir_.file("sized_res640.jpg")}));
    EXPECT_EQ(run.out.find("Filename: " + dir_.file("camera_res640.jpg")), std::string::npos);
}

// Run in the photo's folder with its bare name, the output is written beside it under a bare
// name too.
TEST_F(Variants, ABareNameRunInThePhotosFolderIsWrittenBesideIt) {
    write_file(dir_.file("a.jpg"), add_exif_segment(make_jpeg({160, 120}), {}));
    EngineRun run;
    {
        // WorkingFolder makes dir_ the working folder only inside this scope, so the bare "a.jpg"
        // is found there.
        WorkingFolder inside(dir_.path());
        run = run_engine({"pelraw", "-R", "32", "a.jpg"});
    }
    EXPECT_EQ(run.result, 0) << run.err;
    EXPECT_NE(run.out.find("\nGenerating tn_filename(a_res32.jpg)\n"), std::string::npos)
        << run.out;
    ASSERT_EQ(host_.notices.size(), 2u);
    EXPECT_EQ(host_.notices[1].kind, "completed");
    // The notice names the output as bare as the input was given.
    EXPECT_EQ(host_.notices[1].path, "a_res32.jpg");
    EXPECT_EQ(files(), (std::set<std::string>{"a.jpg", "a_res32.jpg"}));
    const DecodedJpeg out = decode_jpeg_file(dir_.file("a_res32.jpg"));
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.width, 32);
}

}  // namespace

namespace {

// Whatever holds the source picture's maker (a raw decode and its slot) is let go when the
// maker throws, before the job's own end: the run may end before the job is destroyed.
TEST(VariantJob, APictureMakerThatThrowsIsLetGo) {
    // The maker lambda holds a copy of `held`. use_count back at 1 while `job` is still alive
    // shows that run_variant_job let the maker go when it threw.
    auto held = std::make_shared<int>(0);
    pelraw::VariantJob job;
    job.first_width = 16;
    job.first_name = "unused_res16.jpg";
    job.make_picture = [held](pelraw::VariantJob&) -> bool { throw std::bad_alloc(); };
    EXPECT_THROW(pelraw::run_variant_job(job), std::bad_alloc);
    EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
