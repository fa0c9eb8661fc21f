// Every input of a run has one outcome the host hears; names, folders and widths that would
// make a run misbehave are refused up front.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/report/host.h"
#include "engine/base/partial_files.h"
#include "engine/base/thread_pool.h"
#include "engine/resize/variants.h"
#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/jpeg_maker.h"
#include "tests/engine/fixtures/ljpeg_files.h"
#include "tests/engine/fixtures/loader_files.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/pelraw/outcome_host.h"
#include "tests/engine/pelraw/hosted_run.h"

using namespace pelmora_test;

namespace {

// A camera file of the given loader, whole.
Bytes camera_file(const std::string& loader) {
    // Loader files are searched first by their loader field, then the lossless-JPEG files by name,
    // and the first match is returned whole.
    for (const LoaderFile& file : loader_camera_files())
        if (file.loader == loader) return file.bytes;
    for (const CameraFile& file : ljpeg_camera_files())
        if (file.name == loader) return file.bytes;
    // An unknown name fails the test but still returns empty bytes, so the caller goes on with an
    // empty input rather than stopping.
    ADD_FAILURE() << "no camera file for " << loader;
    return {};
}

// A camera file whose JPEG preview is the image of its first directory, as a CR2 keeps it.
// `stated` is the preview's length as the file gives it. The file's sensor data is not one
// the decoder takes, which has no bearing on the preview.
Bytes file_with_preview(const Bytes& jpeg, uint32_t stated) {
    // One directory whose 513 entry points at the JPEG bytes and whose 514 entry carries `stated`.
    // The two can disagree: the stated_longer case sets `stated` 4096 bytes past the JPEG's real
    // length.
    TiffIfd ifd0;
    ifd0.ascii(271, "Canon")
        .ascii(272, "Canon EOS Pel")
        .longs(256, {16})
        .longs(257, {12})
        .shorts(258, {8, 8, 8})
        .shorts(259, {6})
        .shorts(277, {3})
        .offset_to(513, jpeg)
        .longs(514, {stated});
    return write_tiff({ifd0}, TiffOrder::little);
}

// A DNG as a converter writes it, whose sensor data the decoder leaves alone for that reason
// (it was processed before), with a whole JPEG preview.
Bytes converted_dng(const Bytes& jpeg) {
    // The first directory holds the sensor data, an all-zero strip of 24 * 22 * 2 = 1056 bytes.
    // Its values never matter, since the decoder leaves that data alone.
    TiffIfd raw;
    raw.bytes(50706, {1, 1, 0, 0})
        .ascii(271, "Maker")
        .ascii(272, "Model")
        .ascii(305, "Adobe DNG Converter 15.0")
        .longs(256, {24})
        .longs(257, {22})
        .shorts(258, {16})
        .shorts(259, {1})
        .shorts(277, {1})
        .shorts(33421, {2, 2})
        .bytes(33422, {0, 1, 1, 2})
        .strip(Bytes(24 * 22 * 2, 0));
    // The second directory carries the preview with its true length, so a thumbnail taken from it
    // is whole.
    TiffIfd preview;
    preview.longs(256, {16})
        .longs(257, {12})
        .shorts(258, {8, 8, 8})
        .shorts(259, {6})
        .shorts(277, {3})
        .offset_to(513, jpeg)
        .longs(514, {static_cast<uint32_t>(jpeg.size())});
    // The raw directory comes first and the preview directory second.
    return write_tiff({raw, preview}, TiffOrder::little);
}

// Writes past `bytes` fail as on a full disk (EFBIG rather than ENOSPC); no signal stops the
// process.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored before the soft limit is lowered, so a write past `bytes` returns an
    // error instead of ending the test process. The old action and the old limit are both saved
    // for the destructor. Only rlim_cur changes; the hard limit stays as it was.
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previous_action_);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is put back before the signal action, so at no moment is the small limit in force
    // alongside the old, process-ending SIGXFSZ action.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        sigaction(SIGXFSZ, &previous_action_, nullptr);
    }

private:
    rlimit previous_{};
    struct sigaction previous_action_ {};
};

// Every test here runs the engine on the fixture's own folder dir_ and reads what the host heard
// from host_.
class Outcomes : public HostedRun<> {
protected:
    // All runs through this helper share the same fixed options and differ only in the text given
    // to -R, which is "100" unless a test passes another.
    EngineRun run_folder(const char* width = "100") {
        return run_engine({"pelraw", "-i", "-F", "-Q", "90", "-O", "rgb", "-L",
                           dir_.path().string(), "-R", width});
    }

    std::set<std::string> files() const { return file_names(dir_.path()); }

    // Each test gets a fresh temporary folder, so file counts start from that test's own writes.
    TempDir dir_;
};

// Every spelling of the .jpg and .jpeg extensions counts as an input, while the six existing
// _res100 files do not, so exactly one outcome per input is expected. kAnswerAlways lets the "old"
// files be replaced.
TEST_F(Outcomes, EveryJpegNameIsAnInputOnceAndNoOutputIsTakenAsOne) {
    const char* inputs[] = {"a.jpg", "b.JPG", "c.jpeg", "d.JPEG", "e.Jpg", "f.jPeG"};
    for (const char* name : inputs) write_file(dir_.file(name), make_jpeg({40, 30}));
    for (const char* stem : {"a", "b", "c", "d", "e", "f"})
        write_file(dir_.file(std::string(stem) + "_res100.jpg"), std::string("old"));
    host_.answer = pelraw::kAnswerAlways;
    EngineRun run = run_folder();

    ASSERT_EQ(host_.outcomes.size(), std::size(inputs)) << run.err;
    auto outcomes = host_.by_name();
    for (const char* name : inputs) {
        const pelraw::InputOutcome& o = outcomes[name];
        EXPECT_EQ(o.kind, pelraw::OutcomeKind::written) << name << " " << o.reason;
        // The stem is the name up to its first dot.
        std::string stem(name, std::strchr(name, '.'));
        ASSERT_EQ(o.outputs.size(), 1u);
        EXPECT_EQ(o.outputs[0], dir_.file(stem + "_res100.jpg"));
        DecodedJpeg out = decode_jpeg_file(o.outputs[0]);
        EXPECT_TRUE(out.ok) << name;
        EXPECT_EQ(out.width, 100);
        // A 40 by 30 picture at width 100 is 75 rows tall by proportion; the expected 76 is that
        // height made even.
        EXPECT_EQ(out.height, 76);
    }
    // Six inputs plus their six replaced outputs; a temporary file left over from writing would
    // raise the count.
    EXPECT_EQ(files().size(), 2 * std::size(inputs));  // no temporary file left
}

// Every file in the folder gets an outcome, notes.txt included despite its name. A directory
// holding the output name cannot be replaced even with kAnswerYes, and the FIFO made by mkfifo is
// refused as not a regular file.
TEST_F(Outcomes, EachInputSaysWhatBecameOfIt) {
    Bytes good = make_jpeg({40, 30});
    Bytes truncated(good.begin(), good.begin() + good.size() / 2);
    JpegSpec progressive{40, 30};
    progressive.progressive = true;
    write_file(dir_.file("good.jpg"), good);
    write_file(dir_.file("truncated.jpg"), truncated);
    write_file(dir_.file("text.jpg"), std::string("hello"));
    write_file(dir_.file("notes.txt"), std::string("hello"));
    write_file(dir_.file("nosize.jpg"), make_jpeg(progressive));  // no size anywhere
    write_file(dir_.file("blocked.jpg"), good);
    std::filesystem::create_directory(dir_.file("blocked_res100.jpg"));  // cannot be replaced
    ASSERT_EQ(mkfifo(dir_.file("pipe.jpg").c_str(), 0600), 0);
    host_.answer = pelraw::kAnswerYes;
    EngineRun run = run_folder();

    struct Expected {
        const char* input;
        pelraw::OutcomeKind kind;
        // Matched as a prefix: rfind(reason, 0) is 0 only when the outcome's reason starts with
        // it, and the empty prefix of good.jpg always matches.
        const char* reason;  // the reason begins so
    };
    const Expected expected[] = {
        {"good.jpg", pelraw::OutcomeKind::written, ""},
        {"truncated.jpg", pelraw::OutcomeKind::skipped, "truncated or corrupt: "},
        {"text.jpg", pelraw::OutcomeKind::skipped, "not a JPEG"},
        {"notes.txt", pelraw::OutcomeKind::skipped, "not a JPEG"},
        {"nosize.jpg", pelraw::OutcomeKind::skipped, "no size in its metadata"},
        {"blocked.jpg", pelraw::OutcomeKind::skipped, "cannot write the output: "},
        {"pipe.jpg", pelraw::OutcomeKind::skipped, "not a regular file"},
    };
    auto outcomes = host_.by_name();
    EXPECT_EQ(host_.outcomes.size(), std::size(expected)) << run.err;
    for (const Expected& e : expected) {
        ASSERT_TRUE(outcomes.count(e.input)) << e.input;
        const pelraw::InputOutcome& o = outcomes[e.input];
        EXPECT_EQ(o.kind, e.kind) << e.input << ": " << o.reason;
        EXPECT_EQ(o.reason.rfind(e.reason, 0), 0u) << e.input << ": " << o.reason;
        // A reason is one line, whatever message it came from.
        EXPECT_EQ(o.reason.find('\n'), std::string::npos) << e.input;
    }
    // The command line still says why.
    EXPECT_NE(run.err.find(dir_.file("pipe.jpg") + ": not a regular file"), std::string::npos);
    EXPECT_NE(run.err.find(dir_.file("text.jpg") + ": not a JPEG"), std::string::npos);
}

// With stop_after at 2, the two outputs already written stay whole and the two remaining inputs
// get no outcome at all.
TEST_F(Outcomes, AStopEndsTheRunBetweenInputs) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        write_file(dir_.file(name), make_jpeg({40, 30}));
    host_.stop_after = 2;
    pelraw::set_engine_thread_count(1);  // no input in hand beyond the current one
    run_folder();
    pelraw::set_engine_thread_count(0);
    ASSERT_EQ(host_.outcomes.size(), 2u);
    for (const auto& o : host_.outcomes) EXPECT_EQ(o.kind, pelraw::OutcomeKind::written);
    EXPECT_EQ(files().size(), 6u);  // four inputs, two complete outputs, nothing partial
}

// The truncated input's error reaches the host as a pair: the full input path, and a text that
// itself names the file.
TEST_F(Outcomes, EngineMessagesReachTheHostWithTheInputsName) {
    Bytes good = make_jpeg({40, 30});
    write_file(dir_.file("broken.jpg"), Bytes(good.begin(), good.begin() + good.size() / 2));
    run_folder();
    bool named = false;
    for (const auto& [input, text] : host_.errors)
        named |= input == dir_.file("broken.jpg") && text.find("broken.jpg: ") != std::string::npos;
    EXPECT_TRUE(named);
}

// Each width runs on three inputs, yet every refused width is written to stderr once and given to
// every input as its reason. files() staying at 3 shows that no output was written. "65501" is one
// past the largest width taken, and the 1100-digit width checks that the message is not cut short.
TEST_F(Outcomes, ARefusedWidthIsSaidOnceForTheRun) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        write_file(dir_.file(name), make_jpeg({40, 30}));
    const std::string long_width(1100, '7');  // said and noted whole
    for (const char* width :
         {"1200abc", "1e3", " 1200", "+1200", "65501", "0", "", long_width.c_str()}) {
        // Outcomes are cleared for each width, so every round counts only its own three.
        host_.outcomes.clear();
        EngineRun run = run_folder(width);
        std::string message = std::string("\"") + width + "\" is not an output width";
        size_t first = run.err.find(message);
        EXPECT_NE(first, std::string::npos) << width << run.err;
        EXPECT_EQ(run.err.find(message, first + 1), std::string::npos) << width;
        EXPECT_EQ(files().size(), 3u) << width;
        ASSERT_EQ(host_.outcomes.size(), 3u);
        for (const auto& o : host_.outcomes)
            EXPECT_EQ(o.reason, std::string("width \"") + width + "\" refused");
    }
}

TEST_F(Outcomes, TheLargestWidthTheCoderTakesIsAccepted) {
    // Odd widths are rounded up to even, so "0065" reads as 65 and becomes 66. Anything above
    // 65500 gives 0, the refused value.
    EXPECT_EQ(pelraw::custom_variant_width("65500"), 65500);
    EXPECT_EQ(pelraw::custom_variant_width("65499"), 65500);
    EXPECT_EQ(pelraw::custom_variant_width("0065"), 66);
    EXPECT_EQ(pelraw::custom_variant_width("65501"), 0);
}

TEST_F(Outcomes, AMissingEmptyOrTooLongFolderIsRefusedBeforeAnyInput) {
    write_file(dir_.file("a.jpg"), make_jpeg({40, 30}));
    // Longer than any path the system opens.
    std::string too_long = dir_.path().string() + "/" + std::string(PATH_MAX, 'x');
    // Four command lines: -L with an empty folder, -L with no folder at all, -L with a folder
    // longer than PATH_MAX, and -U with that same overlong folder plus a file.
    const std::vector<std::vector<std::string>> vectors = {
        {"pelraw", "-i", "-R", "100", "-L", ""},
        {"pelraw", "-i", "-R", "100", "-L"},
        {"pelraw", "-i", "-R", "100", "-L", too_long},
        {"pelraw", "-i", "-R", "100", "-U", too_long, dir_.file("a.jpg")},
    };
    // Each one exits 1 with a message before any input is taken: no outcome is heard,
    // "g_image_path" never shows on stdout, and the folder holds only a.jpg after all four.
    for (const auto& vector : vectors) {
        host_.outcomes.clear();
        EngineRun run = run_engine(vector);
        EXPECT_EQ(run.result, 1);
        EXPECT_FALSE(run.err.empty());
        EXPECT_TRUE(host_.outcomes.empty());
        EXPECT_EQ(run.out.find("g_image_path"), std::string::npos);
    }
    EXPECT_EQ(files(), std::set<std::string>{"a.jpg"});
}

TEST_F(Outcomes, AnOutputNameNearTheSystemLimitIsWritten) {
    // 255 bytes is the longest file name; the temporary name must not need more.
    std::string stem(255 - std::string("_res100.jpg").size(), 'n');
    // The stem is 255 - 11 = 244 bytes, so "<stem>_res100.jpg" is exactly 255 bytes. The write
    // goes through a temporary name first, and that name has to fit as well.
    write_file(dir_.file(stem + ".jpg"), make_jpeg({40, 30}));
    EngineRun run = run_folder();
    ASSERT_EQ(host_.outcomes.size(), 1u);
    EXPECT_EQ(host_.outcomes[0].kind, pelraw::OutcomeKind::written) << host_.outcomes[0].reason;
    EXPECT_TRUE(decode_jpeg_file(dir_.file(stem + "_res100.jpg")).ok);
}

// Damaged sample data is reported as today and fails the input, but the picture decoded
// from what could be read is still written.
TEST_F(Outcomes, ADamagedRawFileFailsYetItsPictureIsWritten) {
    // Each case is one damaged camera file in its own folder. The run exits 1, and stderr carries
    // exactly one "<input>: <damage>" line. The outcome is damaged, with that text as its reason,
    // and a .ppm named from the stem is the only other file.
    struct Case {
        const char* input;
        Bytes bytes;
        const char* damage;
    };
    // The two cut files keep the first 60% of their bytes. The CRW keeps its length, with 32 bytes
    // from its 60% mark set to 0xFF.
    const Bytes nef = camera_file("nikon_compressed_load_raw");
    const Bytes kdc = camera_file("kodak_262_load_raw");
    Bytes crw = camera_file("canon_compressed.crw");
    const size_t at = crw.size() * 6 / 10;  // inside the coded blocks, which fill most of it
    std::fill(crw.begin() + at, crw.begin() + at + 32, 0xFF);
    const Case cases[] = {
        {"cut.nef", Bytes(nef.begin(), nef.begin() + nef.size() * 6 / 10),
         "Unexpected end of file"},
        {"cut.kdc", Bytes(kdc.begin(), kdc.begin() + kdc.size() * 6 / 10),
         "Unexpected end of file"},
        {"damaged.crw", crw, "Corrupt data near 0x658"},  // two bytes into the damage
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        TempDir dir;
        const std::string input = dir.file(c.input);
        write_file(input, c.bytes);
        host_.outcomes.clear();
        EngineRun run = run_engine({"pelraw", input});
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.err, input + ": " + c.damage + "\n");
        ASSERT_EQ(host_.outcomes.size(), 1u);
        const pelraw::InputOutcome& o = host_.outcomes[0];
        EXPECT_EQ(o.kind, pelraw::OutcomeKind::damaged);
        EXPECT_EQ(o.reason, c.damage);
        const std::string stem(c.input, std::strchr(c.input, '.'));
        EXPECT_EQ(o.outputs, std::vector<std::string>{dir.file(stem + ".ppm")});
        EXPECT_EQ(file_names(dir.path()), (std::set<std::string>{c.input, stem + ".ppm"}));
    }
}

// A thumbnail is kept only when whole, and then it is a success whether or not the file's
// sensor data can be decoded.
TEST_F(Outcomes, AThumbnailIsKeptOnlyWhole) {
    // A 16 by 12 JPEG serves as the preview. The cut copy keeps its first 60%, which loses the end
    // marker.
    const Bytes jpeg = baseline_jpeg(16, 12);
    const uint32_t size = static_cast<uint32_t>(jpeg.size());
    const Bytes cut(jpeg.begin(), jpeg.begin() + jpeg.size() * 6 / 10);
    struct Case {
        const char* input;
        Bytes file;
        int status;
        const char* damage;  // "" for a whole thumbnail
    };
    // A whole CR2 preview and a converted DNG both succeed with status 0. A cut preview whose
    // stated length matches its bytes is caught by the missing end marker. A whole preview stated
    // 4096 bytes longer runs off the end of the file.
    const Case cases[] = {
        {"whole.cr2", file_with_preview(jpeg, size), 0, ""},
        {"converted.dng", converted_dng(jpeg), 0, ""},
        {"cut.cr2", file_with_preview(cut, static_cast<uint32_t>(cut.size())), 1,
         "Thumbnail cut short (no JPEG end marker)"},
        {"stated_longer.cr2", file_with_preview(jpeg, size + 4096), 1, "Unexpected end of file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        TempDir dir;
        const std::string input = dir.file(c.input);
        const std::string thumb(c.input, std::strchr(c.input, '.'));
        write_file(input, c.file);
        host_.outcomes.clear();
        EngineRun run = run_engine({"pelraw", "-e", input});
        EXPECT_EQ(run.result, c.status);
        ASSERT_EQ(host_.outcomes.size(), 1u);
        const pelraw::InputOutcome& o = host_.outcomes[0];
        // A non-empty damage marks a failing case, which leaves nothing written and only the input
        // in the folder. Otherwise a .thumb.jpg named from the stem must exist and decode.
        if (*c.damage) {
            EXPECT_EQ(run.err, input + ": " + c.damage + "\n");
            EXPECT_EQ(o.kind, pelraw::OutcomeKind::damaged);
            EXPECT_EQ(o.reason, c.damage);
            EXPECT_TRUE(o.outputs.empty());
            EXPECT_EQ(file_names(dir.path()), std::set<std::string>{c.input});
        } else {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(o.kind, pelraw::OutcomeKind::written);
            EXPECT_EQ(o.outputs, std::vector<std::string>{dir.file(thumb + ".thumb.jpg")});
            EXPECT_EQ(file_names(dir.path()),
                      (std::set<std::string>{c.input, thumb + ".thumb.jpg"}));
            EXPECT_TRUE(decode_jpeg_file(dir.file(thumb + ".thumb.jpg")).ok);
        }
    }
}

// Every writer's failed write names its output and the system's reason, and leaves nothing.
TEST_F(Outcomes, AFailedWriteNamesTheOutputAndTheReason) {
    // Each case goes through a different writer and must fail once its output passes 1000 bytes.
    // The limit is set only around run_engine, so the input, written before it, and the checks
    // after it are not limited.
    const Bytes jpeg = baseline_jpeg(64, 48);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* input;
        Bytes bytes;
        const char* output;
    };
    const Case cases[] = {
        {"decoded image", {}, "shot.nef", camera_file("nikon_compressed_load_raw"), "shot.ppm"},
        {"thumbnail",
         {"-e"},
         "shot.cr2",
         file_with_preview(jpeg, static_cast<uint32_t>(jpeg.size())),
         "shot.thumb.jpg"},
        {"resized JPEG", {"-R", "400"}, "photo.jpg", make_jpeg({640, 480}), "photo_res400.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string input = dir.file(c.input);
        write_file(input, c.bytes);
        std::vector<std::string> arguments = {"pelraw"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(input);
        host_.outcomes.clear();
        EngineRun run;
        {
            FileSizeLimit limit(1000);
            run = run_engine(arguments);
        }
        EXPECT_EQ(run.result, 1);
        // "File too large" is the system's text for EFBIG, which the write returns because SIGXFSZ
        // is ignored.
        EXPECT_NE(run.err.find(dir.file(c.output) + ": File too large\n"), std::string::npos)
            << run.err;
        ASSERT_EQ(host_.outcomes.size(), 1u);
        // A failed write is skipped, not damaged, and its partial output is gone, leaving only the
        // input.
        EXPECT_EQ(host_.outcomes[0].kind, pelraw::OutcomeKind::skipped);
        EXPECT_EQ(host_.outcomes[0].reason, "cannot write the output: File too large");
        EXPECT_EQ(file_names(dir.path()), std::set<std::string>{c.input});
    }
}

// An interrupted writer leaves no temporary file behind.
TEST(PartialFile, IsRemovedWhenTheProcessIsInterrupted) {
    // For each signal, a child opens a partial output, writes and flushes a few bytes, then raises
    // the signal. Exit code 2 means the open failed and 3 means the child outlived its signal. The
    // parent therefore expects death by that very signal and an empty folder, temporary file
    // included.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        TempDir dir;
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            pelraw::PartialFile output;
            // _exit, not exit, so the child runs none of the exit handlers or buffered output it
            // inherited from the parent.
            if (!output.open(dir.file("out.jpg"))) _exit(2);
            std::fputs("partial", output.stream());
            std::fflush(output.stream());
            raise(signal);
            _exit(3);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

// However many outputs are being written at once (one per engine thread), each is covered.
TEST(PartialFile, EveryOneOfManyIsRemovedWhenTheProcessIsInterrupted) {
    // A hundred partial files are open at once when SIGTERM arrives, and the folder must still end
    // empty.
    constexpr int kOutputs = 100;
    TempDir dir;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<std::unique_ptr<pelraw::PartialFile>> outputs;
        for (int i = 0; i < kOutputs; i++) {
            outputs.push_back(std::make_unique<pelraw::PartialFile>());
            if (!outputs.back()->open(dir.file("out" + std::to_string(i) + ".jpg"))) _exit(2);
        }
        raise(SIGTERM);
        _exit(3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A commit that may not replace leaves an entry that appeared meanwhile, a link included.
TEST(PartialFile, KeepsAnEntryMadeSinceItWasOpened) {
    // In each round the target appears after open: first as a regular file, then as a symbolic
    // link to a name that does not exist. Committing with Existing::keep must fail with errno
    // EEXIST and leave that entry as it was.
    TempDir dir;
    for (bool link : {false, true}) {
        const std::string target = dir.file(link ? "link.jpg" : "file.jpg");
        pelraw::PartialFile output;
        ASSERT_TRUE(output.open(target));
        std::fputs("new", output.stream());
        if (link)
            std::filesystem::create_symlink(dir.file("nowhere"), target);
        else
            write_file(target, std::string("old"));
        EXPECT_FALSE(output.commit(pelraw::Existing::keep));
        EXPECT_EQ(errno, EEXIST);
    }
    // The old file keeps its bytes, the link stays a link, and no temporary file remains beside
    // them.
    EXPECT_EQ(read_file(dir.file("file.jpg")), (Bytes{'o', 'l', 'd'}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.jpg")));
    EXPECT_EQ(file_names(dir.path()), (std::set<std::string>{"file.jpg", "link.jpg"}));
}

// volatile sig_atomic_t so the child's SIGXFSZ handler can read the signal it must raise; the
// child sets it before installing the handler.
volatile sig_atomic_t relayed_signal = 0;

// So is the decoder's, interrupted in the middle of writing its image: the file size limit
// stops the write part way, and its signal is relayed as the interrupting one.
TEST(PartialFile, OfADecodedImageIsRemovedWhenTheWriteIsInterrupted) {
    TempDir dir;
    const std::string input = dir.file("shot.nef");
    write_file(input, camera_file("nikon_compressed_load_raw"));
    pelraw::set_engine_thread_count(1);  // a forked child has no pool threads
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child silences its output, turns SIGXFSZ into this round's signal and lowers its own
        // file size limit to 1000 bytes. The decoder's image write then stops part way, and the
        // process dies by that signal, leaving only the input.
        if (child == 0) {
            relayed_signal = signal;
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            struct sigaction relay {};
            // A lambda without captures converts to the plain function pointer that sa_handler
            // takes.
            relay.sa_handler = [](int) { raise(relayed_signal); };
            sigaction(SIGXFSZ, &relay, nullptr);
            rlimit limit;
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 1000;
            setrlimit(RLIMIT_FSIZE, &limit);
            const char* arguments[] = {"pelraw", input.c_str()};
            pelraw::main(2, arguments);
            // Reached only if main returned instead of the child dying by the signal; exit code 3
            // then fails the WIFSIGNALED check.
            _exit(3);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(file_names(dir.path()), std::set<std::string>{"shot.nef"});
    }
    pelraw::set_engine_thread_count(0);
}

// A partial file dropped without commit leaves the old out.jpg alone. Once committed with
// Existing::replace, it takes the target's place, no second entry remains, and its permissions are
// those of a plain create under the current umask.
TEST(PartialFile, BecomesTheTargetOnlyWhenCommitted) {
    TempDir dir;
    write_file(dir.file("out.jpg"), std::string("old"));
    {
        pelraw::PartialFile output;
        ASSERT_TRUE(output.open(dir.file("out.jpg")));
        std::fputs("new", output.stream());
    }  // dropped uncommitted
    EXPECT_EQ(read_file(dir.file("out.jpg")), (Bytes{'o', 'l', 'd'}));
    pelraw::PartialFile output;
    ASSERT_TRUE(output.open(dir.file("out.jpg")));
    std::fputs("new", output.stream());
    ASSERT_TRUE(output.commit(pelraw::Existing::replace));
    EXPECT_EQ(read_file(dir.file("out.jpg")), (Bytes{'n', 'e', 'w'}));
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        count++;
    }
    EXPECT_EQ(count, 1u);
    struct stat info;
    ASSERT_EQ(stat(dir.file("out.jpg").c_str(), &info), 0);
    // umask can only be read by setting it, so it is set to 0 and the old mask is put straight
    // back.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);  // as a plain create makes it
}

}  // namespace
