// Folder runs in name order, with subfolders (-Y), into an output folder (-U), and photos
// narrower than the output width kept at their own size (-N).
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/report/host.h"
#include "engine/pelraw/folder_list.h"
#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/pelraw/outcome_host.h"
#include "engine/base/thread_pool.h"
#include "tests/engine/fixtures/jpeg_maker.h"
#include "tests/engine/fixtures/loader_files.h"
#include "tests/engine/pelraw/hosted_run.h"

using namespace pelmora_test;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary folder in dir_, and reads what the engine reported from host_
// (outcomes, the outputs it asked about, the answer it gives); host_ comes from HostedRun.
class FolderRun : public HostedRun<> {
protected:
    // What "Process" runs, with `options` before the inputs.
    EngineRun convert(const std::vector<std::string>& options,
                      const std::vector<std::string>& inputs) {
        // The fixed options come first and "-R 100" comes after the caller's options, so every
        // output is 100 wide unless a case keeps its photo's size. A caller's own "-O" follows the
        // default "-O rgb", and the yuv case below expects that later one to take effect.
        std::vector<std::string> vector = {"pelraw", "-i", "-F", "-Q", "90", "-O", "rgb"};
        vector.insert(vector.end(), options.begin(), options.end());
        vector.insert(vector.end(), {"-R", "100"});
        vector.insert(vector.end(), inputs.begin(), inputs.end());
        return run_engine(vector);
    }

    // Turns a name relative to the test's folder into a full path; every file the tests make or
    // check goes through here.
    std::string path(const std::string& relative) const { return dir_.file(relative); }

    // Missing parent folders are made first, so one call can place a photo like
    // "photos/A/deeper/z.jpg". The photo is a width by height JPEG with a default EXIF segment, 40
    // by 30 unless given.
    void photo(const std::string& relative, int width = 40, int height = 30) {
        fs::create_directories(fs::path(path(relative)).parent_path());
        write_file(path(relative), add_exif_segment(make_jpeg({width, height}), {}));
    }

    // Lists the inputs in the order their outcomes were reported, which is how the ordering tests
    // see the order of handling.
    std::vector<std::string> inputs() const {
        std::vector<std::string> names;
        for (const auto& outcome : host_.outcomes) names.push_back(outcome.input);
        return names;
    }

    TempDir dir_;
};

// The files hold only "x", so this checks listing order, not conversion. Names sort without regard
// to case and with digit runs compared as numbers: "Beach", then "img_1", "IMG_2", "IMG_10".
// Without -Y the non-photo "notes.txt" and the folder "sub" are still inputs, in their
// alphabetical place.
TEST_F(FolderRun, TakesTheFolderInNameOrder) {
    for (const char* name : {"IMG_10.jpg", "IMG_2.jpg", "img_1.JPG", "Beach.jpg", "notes.txt"})
        write_file(path(name), std::string("x"));
    fs::create_directory(path("sub"));
    convert({"-L", dir_.path().string()}, {});
    const std::vector<std::string> expected = {path("Beach.jpg"), path("img_1.JPG"),
                                               path("IMG_2.jpg"), path("IMG_10.jpg"),
                                               path("notes.txt"), path("sub")};
    EXPECT_EQ(inputs(), expected);
}

// ---------------------------------------------------------------------------------------------
// Don't enlarge (-N)

struct EnlargeCase {
    const char* label;
    int width, height;  // of the photo
    // When true, "-N" is added to the options.
    bool keep;          // -N
    // Passed to "-O"; "rgb" expects RGB stored in the output, anything else YCbCr with a
    // horizontal sampling factor of 2 on the first component.
    const char* coding;
    // The size the output must have: scaled to 100 wide when the photo is wider or -N is absent
    // (81 by 55 becomes 100 by 68), otherwise the photo's own size.
    int out_width, out_height;
    // The reason text on the written outcome; empty when the photo was scaled.
    const char* remark;  // the written outcome's reason
};

class DontEnlarge : public FolderRun, public testing::WithParamInterface<EnlargeCase> {};

TEST_P(DontEnlarge, ANarrowerPhotoKeepsItsSize) {
    const EnlargeCase& c = GetParam();
    photo("small.jpg", c.width, c.height);
    const Bytes input = read_file(path("small.jpg"));
    std::vector<std::string> options = {"-O", c.coding};
    if (c.keep) options.push_back("-N");
    // Only this one file is named, so exactly one outcome is expected.
    EngineRun run = convert(options, {path("small.jpg")});

    // ASSERT stops the test before outcomes[0] is read from an empty list.
    ASSERT_EQ(host_.outcomes.size(), 1u) << run.err;
    const pelraw::InputOutcome& outcome = host_.outcomes[0];
    EXPECT_EQ(outcome.kind, pelraw::OutcomeKind::written) << outcome.reason;
    EXPECT_EQ(outcome.reason, c.remark);
    // The output's name carries the -R width, not the width written: an 81-wide photo kept at its
    // size is still "small_res100.jpg".
    EXPECT_EQ(outcome.outputs, std::vector<std::string>{path("small_res100.jpg")});
    DecodedJpeg out = decode_jpeg_file(path("small_res100.jpg"));
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.width, c.out_width);
    EXPECT_EQ(out.height, c.out_height);
    if (std::string(c.coding) == "rgb") {
        EXPECT_EQ(out.stored_colour, JCS_RGB);
    } else {
        EXPECT_EQ(out.stored_colour, JCS_YCbCr);
        EXPECT_EQ(out.sampling[0][0], 2);
    }
    const Bytes output = read_file(path("small_res100.jpg"));
    // The input's EXPIF text must reach the output; "Pelcam" is searched for in its raw bytes.
    EXPECT_NE(std::string(output.begin(), output.end()).find("Pelcam"), std::string::npos);
    // The input stays byte for byte as it was, and the folder holds only the input and its output,
    // with no temporary file left behind.
    EXPECT_EQ(read_file(path("small.jpg")), input);
    EXPECT_EQ(file_names(dir_.path()), (std::set<std::string>{"small.jpg", "small_res100.jpg"}));
}

// Each case is named by its label, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(
    Table, DontEnlarge,
    testing::Values(EnlargeCase{"narrower", 81, 55, true, "rgb", 81, 55, "not enlarged: 81 wide"},
                    EnlargeCase{"narrower_yuv", 81, 55, true, "yuv", 81, 55,
                                "not enlarged: 81 wide"},
                    EnlargeCase{"narrower_without_N", 81, 55, false, "rgb", 100, 68, ""},
                    EnlargeCase{"wider", 120, 90, true, "rgb", 100, 76, ""},
                    EnlargeCase{"as_wide", 100, 60, true, "rgb", 100, 60, ""}),
    [](const testing::TestParamInfo<EnlargeCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// Save to (-U)

TEST_F(FolderRun, OutputsGoIntoTheOutputFolderMadeWithItsParents) {
    photo("photos/a.jpg");
    const Bytes input = read_file(path("photos/a.jpg"));
    // "saved/deep" does not exist yet; the run must make it and its parent.
    EngineRun run = convert({"-U", path("saved/deep"), "-L", path("photos")}, {});
    ASSERT_EQ(host_.outcomes.size(), 1u) << run.err;
    EXPECT_EQ(host_.outcomes[0].outputs, std::vector<std::string>{path("saved/deep/a_res100.jpg")});
    DecodedJpeg out = decode_jpeg_file(path("saved/deep/a_res100.jpg"));
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.width, 100);
    // The output lands only in the -U folder; the photos folder keeps just its input, unchanged.
    EXPECT_EQ(file_names(path("saved/deep")), std::set<std::string>{"a_res100.jpg"});
    EXPECT_EQ(file_names(path("photos")), std::set<std::string>{"a.jpg"});
    EXPECT_EQ(read_file(path("photos/a.jpg")), input);
}

// A folder given with its trailing slash: the output's name has one slash, in the message,
// the outcome and on disk.
TEST_F(FolderRun, AnOutputFolderGivenWithATrailingSlashNamesOutputsWithOneSlash) {
    photo("sub/a.jpg");
    // Makes the relative names "out/" and "sub/a.jpg" below resolve inside the test's folder.
    WorkingFolder inside(dir_.path());
    EngineRun run = convert({"-U", "out/"}, {"sub/a.jpg"});
    ASSERT_EQ(host_.outcomes.size(), 1u) << run.err;
    EXPECT_EQ(host_.outcomes[0].kind, pelraw::OutcomeKind::written) << host_.outcomes[0].reason;
    EXPECT_EQ(host_.outcomes[0].outputs, std::vector<std::string>{"out/a_res100.jpg"});
    // The progress line on standard output names the output with a single slash,
    // "out/a_res100.jpg", as the outcome and the disk do.
    EXPECT_NE(run.out.find("\nGenerating tn_filename(out/a_res100.jpg)\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(file_names(path("out")), std::set<std::string>{"a_res100.jpg"});
}

TEST_F(FolderRun, AnOutputFolderThatCannotBeMadeIsRefusedBeforeAnyInput) {
    photo("photos/a.jpg");
    write_file(path("plain"), std::string("x"));
    // Under a regular file, or the file itself: refused whoever runs the tests.
    for (const std::string& folder : {path("plain/out"), path("plain")}) {
        // The same refusal is expected for a folder list (-L) and for a named file: four runs in
        // all, each with status 1, one error line, no standard output and no outcome.
        for (const std::vector<std::string>& inputs :
             {std::vector<std::string>{"-L", path("photos")}, {path("photos/a.jpg")}}) {
            EngineRun run = convert({"-U", folder}, inputs);
            EXPECT_EQ(run.result, 1);
            EXPECT_EQ(run.err, "Cannot save to " + folder + ": Not a directory\n");
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(host_.outcomes.empty());
        }
    }
    // Nothing was written into the photos folder, and the file standing in the way is left as it
    // was.
    EXPECT_EQ(file_names(path("photos")), std::set<std::string>{"a.jpg"});
    EXPECT_EQ(read_file(path("plain")), (Bytes{'x'}));
}

// A folder `length` characters long below `root` (not counting its separator), made of
// nested folders each short enough for the file system.
std::string long_folder(const std::string& root, size_t length, char letter) {
    std::string folder = root;
    // Each part adds one slash and part - 1 letters, so the parts together add exactly length
    // characters; 1500 gives seven parts of 200 and one of 100, each folder name 199 letters or
    // fewer. A length of 0 adds nothing and makes root itself.
    for (size_t left = length; left > 0;) {
        const size_t part = std::min<size_t>(left, 200);
        folder += "/" + std::string(part - 1, letter);
        left -= part;
    }
    fs::create_directories(folder);
    return folder;
}

// Folder names are never cut: a long one is taken whole, and one that makes a name longer
// than a path may be is refused with a message.
struct LongFolderCase {
    const char* label;
    size_t input_folder, output_folder;  // lengths of the -L and -U folders
    // The reason a refused outcome must carry; an empty string means the photo must be written.
    const char* reason;                  // "": written
    // Text that must appear somewhere in standard output or standard error.
    const char* message;                 // in what the run says
};

TEST_F(FolderRun, LongFolderNamesAreTakenWholeOrRefused) {
    // 1500-character folders must still work; 2100 characters on the input side or on the output
    // side must be refused, each with its own reason and message.
    const LongFolderCase cases[] = {
        {"both_past_the_old_folder_limit", 1500, 1500, "", "Generating tn_filename("},
        {"inputs_past_the_path_limit", 2100, 10, "name too long",
         "ERROR: Please recompile using larger filename size\n"},
        {"outputs_past_the_path_limit", 10, 2100, "name too long for its outputs",
         ": name too long for its outputs\n"},
    };
    for (const LongFolderCase& c : cases) {
        // Each case lives under a folder named by its label, and outcomes are cleared, so the
        // cases neither share files nor see each other's outcomes.
        SCOPED_TRACE(c.label);
        host_.outcomes.clear();
        const std::string photos = long_folder(path(c.label), c.input_folder, 'p');
        const std::string saved = long_folder(path(c.label), c.output_folder, 's');
        // photo() wants a name relative to the test's folder, so that folder's path and its slash
        // are cut from the front.
        photo(photos.substr(dir_.path().string().size() + 1) + "/a.jpg");
        EngineRun run = convert({"-U", saved, "-L", photos}, {});
        EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
        ASSERT_EQ(host_.outcomes.size(), 1u) << run.err;
        const pelraw::InputOutcome& outcome = host_.outcomes[0];
        // A refused input fails the run with status 1 and writes nothing into the output folder.
        if (*c.reason) {
            EXPECT_TRUE(outcome.failed);
            EXPECT_EQ(outcome.reason, c.reason);
            EXPECT_EQ(run.result, 1);
            EXPECT_TRUE(file_names(saved).empty());
        } else {
            EXPECT_EQ(outcome.kind, pelraw::OutcomeKind::written) << outcome.reason;
            EXPECT_EQ(outcome.input, photos + "/a.jpg");
            EXPECT_EQ(outcome.outputs, std::vector<std::string>{saved + "/a_res100.jpg"});
            EXPECT_EQ(file_names(saved), std::set<std::string>{"a_res100.jpg"});
            EXPECT_EQ(run.result, 0);
        }
    }
}

// "Always" covers the run it was given in; the next run, in another folder, asks again.
TEST_F(FolderRun, AlwaysHoldsForItsOwnRunOnly) {
    // Both folders get two photos, each with a stale output holding "old", so every input meets an
    // existing output.
    for (const char* folder : {"one", "two"}) {
        for (const char* name : {"a", "b"}) {
            photo(std::string(folder) + "/" + name + ".jpg");
            write_file(path(std::string(folder) + "/" + name + "_res100.jpg"), std::string("old"));
        }
    }
    // "Always" given to the first question covers b as well: only a's output is asked about, and
    // b's is overwritten.
    host_.answer = pelraw::kAnswerAlways;
    convert({"-L", path("one")}, {});
    EXPECT_EQ(host_.asked, std::vector<std::string>{path("one/a_res100.jpg")});
    EXPECT_NE(read_file(path("one/b_res100.jpg")), (Bytes{'o', 'l', 'd'}));

    host_.asked.clear();
    // With "no" in the second run, both outputs are asked about again and both keep their "old"
    // content.
    host_.answer = pelraw::kAnswerNo;
    convert({"-L", path("two")}, {});
    EXPECT_EQ(host_.asked,
              (std::vector<std::string>{path("two/a_res100.jpg"), path("two/b_res100.jpg")}));
    for (const char* name : {"two/a_res100.jpg", "two/b_res100.jpg"})
        EXPECT_EQ(read_file(path(name)), (Bytes{'o', 'l', 'd'})) << name;
}

// ---------------------------------------------------------------------------------------------
// Links and outputs of the same name

// A link that leads out of the chosen folder is no input, to a file or to a folder alike.
TEST_F(FolderRun, LinksOutOfTheFolderAreNoInputs) {
    photo("photos/a.jpg");
    photo("outside/o.jpg");
    // in.jpg leads to a photo inside the chosen folder and is taken. far.jpg and farfolder lead
    // outside and are dropped, with or without -Y.
    fs::create_symlink(path("photos/a.jpg"), path("photos/in.jpg"));
    fs::create_symlink(path("outside/o.jpg"), path("photos/far.jpg"));
    fs::create_directory_symlink(path("outside"), path("photos/farfolder"));
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-L", path("photos")}, {"-Y", "-L", path("photos")}}) {
        host_.outcomes.clear();
        EngineRun run = convert(options, {});
        EXPECT_EQ(inputs(), (std::vector<std::string>{path("photos/a.jpg"), path("photos/in.jpg")}))
            << options.size() << run.err;
        // The photo outside gets no output beside it.
        EXPECT_EQ(file_names(path("outside")), std::set<std::string>{"o.jpg"});
    }
}

// Outputs stay in the -U tree whatever links it holds.
TEST_F(FolderRun, AnOutputFolderLinkedElsewhereIsNotWrittenThrough) {
    photo("photos/sub/x.jpg");
    fs::create_directories(path("out"));
    fs::create_directories(path("outside"));
    // out/sub is a link to the folder outside, and with -Y the output of photos/sub/x.jpg would go
    // into out/sub.
    fs::create_directory_symlink(path("outside"), path("out/sub"));
    EngineRun run = convert({"-Y", "-U", path("out"), "-L", path("photos")}, {});
    ASSERT_EQ(host_.outcomes.size(), 1u) << run.err;
    EXPECT_EQ(host_.outcomes[0].kind, pelraw::OutcomeKind::skipped);
    // rfind at position 0 checks that the reason starts with this text; the input is skipped, and
    // outside stays empty.
    EXPECT_EQ(host_.outcomes[0].reason.rfind("cannot write the output: ", 0), 0u)
        << host_.outcomes[0].reason;
    EXPECT_TRUE(fs::is_empty(path("outside")));
}

// A link with an output's name, even one that leads nowhere, is an existing output.
TEST_F(FolderRun, ADanglingLinkWithTheOutputsNameIsAskedAbout) {
    photo("photos/a.jpg");
    // The link leads to a name that does not exist.
    fs::create_symlink(path("nowhere"), path("photos/a_res100.jpg"));
    convert({"-L", path("photos")}, {});
    EXPECT_EQ(host_.asked, std::vector<std::string>{path("photos/a_res100.jpg")});
    // The link is still there afterwards, and the outcome says the existing output was kept.
    EXPECT_TRUE(fs::is_symlink(path("photos/a_res100.jpg")));
    ASSERT_EQ(host_.outcomes.size(), 1u);
    EXPECT_EQ(host_.outcomes[0].kind, pelraw::OutcomeKind::kept);
}

struct SameOutputCase {
    const char* label;
    // An option starting with "%D" has it replaced by the test's folder before the run.
    std::vector<std::string> options;  // %D: the test's folder
    std::vector<std::string> inputs;   // relative to it
    std::string output;                // of the first input
    // Only the two-folder case can tell its inputs apart by height: a/x.jpg is 40 by 30 and scales
    // to 76 high, b/x.jpg is 60 by 30.
    int height;                        // the output's, when it tells the inputs apart (else 0)
    // The input expected to be skipped, and the reason expected on its outcome.
    std::string second, reason;        // the input skipped, and why
};

// Two inputs with one output: the first keeps it, the second is skipped naming the first,
// and one thread or two give the same files and words.
TEST_F(FolderRun, TheFirstOfTwoInputsWithOneOutputWritesItOnAnyNumberOfThreads) {
    fs::create_directories(path("raw"));
    // Two camera files are saved under one stem, so IMG_1.ARW and IMG_1.NEF both map to
    // IMG_1_res100.jpg. The ARW comes first in name order and writes it; the NEF is skipped.
    for (const LoaderFile& f : loader_camera_files()) {
        if (f.name == "nikon_d2x.nef") write_file(path("raw/IMG_1.NEF"), f.bytes);
        if (f.name == "sony_a700.arw") write_file(path("raw/IMG_1.ARW"), f.bytes);
    }
    photo("a/x.jpg", 40, 30);
    photo("b/x.jpg", 60, 30);
    const SameOutputCase cases[] = {
        {"a camera's two files",
         {"-X", "decode", "-L", "%D/raw"},
         {},
         "raw/IMG_1_res100.jpg",
         0,
         "raw/IMG_1.NEF",
         "same output as IMG_1.ARW"},
        {"two folders into one",
         {"-U", "%D/out"},
         {"a/x.jpg", "b/x.jpg"},
         "out/x_res100.jpg",
         76,
         "b/x.jpg",
         "same output as a/x.jpg"},
    };
    for (const SameOutputCase& c : cases) {
        std::vector<std::string> kinds_and_reasons[2];
        std::string errors[2];
        for (int threads : {1, 2}) {
            // The outputs of the previous pass are removed, so the second pass meets no existing
            // output and nothing is asked about.
            fs::remove_all(path("out"));
            fs::remove(path(c.output));
            host_.outcomes.clear();
            // The count is set back to 0 before the ASSERT below can end the test, so no later
            // test runs on a forced thread count.
            pelraw::set_engine_thread_count(threads);
            std::vector<std::string> options = c.options, inputs;
            for (std::string& option : options)
                if (option.rfind("%D", 0) == 0) option = dir_.path().string() + option.substr(2);
            for (const std::string& input : c.inputs) inputs.push_back(path(input));
            EngineRun run = convert(options, inputs);
            pelraw::set_engine_thread_count(0);
            ASSERT_EQ(host_.outcomes.size(), 2u) << c.label << run.err;
            // Each outcome is flattened to "input kind reason", so the one-thread and two-thread
            // passes are compared whole, along with their error text.
            for (const auto& outcome : host_.outcomes)
                kinds_and_reasons[threads - 1].push_back(
                    outcome.input + " " + std::to_string(int(outcome.kind)) + " " + outcome.reason);
            errors[threads - 1] = run.err;
            // The skipped input's outcome is looked up by its file name.
            EXPECT_EQ(host_.of(fs::path(c.second).filename()).reason, c.reason) << c.label;
            EXPECT_EQ(host_.outcomes[0].outputs, std::vector<std::string>{path(c.output)})
                << c.label;
            DecodedJpeg written = decode_jpeg_file(path(c.output));
            EXPECT_TRUE(written.ok) << c.label;
            if (c.height) EXPECT_EQ(written.height, c.height) << c.label;
            // An empty list shows the second input did not take the first one's new output as an
            // existing output to ask about.
            EXPECT_TRUE(host_.asked.empty()) << c.label;
        }
        EXPECT_EQ(kinds_and_reasons[0], kinds_and_reasons[1]) << c.label;
        EXPECT_EQ(errors[0], errors[1]) << c.label;
    }
}

// ---------------------------------------------------------------------------------------------
// Include subfolders (-Y)

struct Placed {
    // The photo's path below "photos/".
    const char* input;   // below the chosen folder
    // The expected output's path, below "photos/" or below the -U folder.
    const char* output;  // below the folder of outputs
};

// Handled in this order: a folder's files, then its subfolders, each with all below it.
const Placed kTreePhotos[] = {
    {"a.jpg", "a_res100.jpg"},
    {"b.jpg", "b_res100.jpg"},
    {"A/IMG_2.jpg", "A/IMG_2_res100.jpg"},
    {"A/IMG_10.jpg", "A/IMG_10_res100.jpg"},
    {"A/deeper/z.jpg", "A/deeper/z_res100.jpg"},
    {"c/x.jpg", "c/x_res100.jpg"},
};

// The photos are written in reverse table order, so the order of making them cannot give the
// expected order. A link leads back up (a cycle), another leads outside, and c/old holds a file
// named like an output. expect_run requires exactly the six table photos, in table order, and
// neither extra file touched.
class Subfolders : public FolderRun {
protected:
    // The photos above, in another order on disk, beside a link back up (a cycle), a link to a
    // folder outside with a photo, and a subfolder of earlier outputs.
    void SetUp() override {
        // The base fixture is set up before any files are written.
        FolderRun::SetUp();
        for (auto it = std::rbegin(kTreePhotos); it != std::rend(kTreePhotos); ++it)
            photo(std::string("photos/") + it->input);
        // The link's target is relative, so ".." leads from photos/A back to photos.
        fs::create_directory_symlink("..", path("photos/A/up"));
        photo("outside/o.jpg");
        fs::create_directory_symlink("../outside", path("photos/elsewhere"));
        photo("photos/c/old/x_res100.jpg");
    }

    void expect_run(const std::string& outputs, const EngineRun& run) {
        // ASSERT keeps the indexing below within the table; any extra input from the cycle, the
        // outside link or c/old fails here.
        ASSERT_EQ(host_.outcomes.size(), std::size(kTreePhotos)) << run.err;
        for (size_t i = 0; i < std::size(kTreePhotos); i++) {
            const pelraw::InputOutcome& outcome = host_.outcomes[i];
            EXPECT_EQ(outcome.input, path(std::string("photos/") + kTreePhotos[i].input));
            EXPECT_EQ(outcome.outputs,
                      std::vector<std::string>{path(outputs + kTreePhotos[i].output)})
                << outcome.reason;
        }
        EXPECT_EQ(file_names(path("outside")), std::set<std::string>{"o.jpg"});
        EXPECT_EQ(file_names(path("photos/c/old")), std::set<std::string>{"x_res100.jpg"});
    }
};

// Outputs are written beside each photo, in the same subfolder.
TEST_F(Subfolders, OutputsGoBesideEachPhoto) {
    EngineRun run = convert({"-Y", "-L", path("photos")}, {});
    expect_run("photos/", run);
    EXPECT_EQ(file_names(path("photos/A/deeper")),
              (std::set<std::string>{"z.jpg", "z_res100.jpg"}));

    // Again: the outputs of the first run are no inputs.
    host_.outcomes.clear();
    run = convert({"-Y", "-L", path("photos")}, {});
    EXPECT_EQ(host_.outcomes.size(), std::size(kTreePhotos)) << run.err;
}

TEST_F(Subfolders, OutputsKeepTheirSubfolderUnderTheOutputFolder) {
    // stray.jpg lies below the chosen folder but inside the output folder, so it is not an input.
    photo("photos/saved/stray.jpg");  // inside the output folder: never an input
    EngineRun run = convert({"-Y", "-U", path("photos/saved"), "-L", path("photos")}, {});
    expect_run("photos/saved/", run);
    // Each subfolder (A, A/deeper, c) is made again under the output folder, and photos/A gets no
    // output, only its photos, its subfolder and its link.
    EXPECT_EQ(file_names(path("photos/saved")),
              (std::set<std::string>{"stray.jpg", "a_res100.jpg", "b_res100.jpg", "A", "c"}));
    EXPECT_EQ(file_names(path("photos/saved/A")),
              (std::set<std::string>{"IMG_2_res100.jpg", "IMG_10_res100.jpg", "deeper"}));
    EXPECT_EQ(file_names(path("photos/saved/c")), std::set<std::string>{"x_res100.jpg"});
    EXPECT_EQ(file_names(path("photos/A")),
              (std::set<std::string>{"IMG_2.jpg", "IMG_10.jpg", "deeper", "up"}));
}

// Giving the chosen folder as the output folder works like giving none: it is searched, and
// outputs go beside each photo.
TEST_F(Subfolders, AnOutputFolderThatIsTheChosenOneIsSearched) {
    EngineRun run = convert({"-Y", "-U", path("photos"), "-L", path("photos")}, {});
    expect_run("photos/", run);
}

TEST_F(FolderRun, SubfoldersAreSearchedDownToTheDepthLimit) {
    // Builds "top" with kMaxFolderDepth nested "d" folders, plus one "d" more below the last.
    std::string folder = "top";
    for (int depth = 1; depth <= pelraw::kMaxFolderDepth; depth++) folder += "/d";
    fs::create_directories(path(folder + "/d"));
    write_file(path(folder + "/last.txt"), std::string("x"));
    write_file(path(folder + "/d/beyond.txt"), std::string("x"));
    // Only -i and -Y are passed; nothing is converted, only the inputs are listed.
    EngineRun run = run_engine({"pelraw", "-i", "-Y", "-L", path("top")});
    // The file at the limit is found, the file one level deeper is not, and the folders themselves
    // are no inputs; the deeper folder is named on standard error as not searched.
    EXPECT_EQ(inputs(), std::vector<std::string>{path(folder + "/last.txt")});
    EXPECT_NE(run.err.find(path(folder + "/d") + ": more than 32 folders deep, not searched\n"),
              std::string::npos)
        << run.err;
}

}  // namespace
