// A folder run on several threads gives what a run on one thread gives: the same files, the
// same text on both streams, the same notices and outcomes in the same order.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/report/host.h"
#include "engine/base/thread_pool.h"
#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/jpeg_maker.h"
#include "tests/engine/fixtures/loader_files.h"
#include "tests/engine/fixtures/tiff_writer.h"

using namespace pelmora_test;

namespace {

// Everything a host hears, as one ordered list of lines.
class TranscriptHost : public pelraw::EngineHost {
public:
    void upstream_img_started_message(const char* path, int width, int height) override {
        add("started " + std::string(path) + " " + std::to_string(width) + "x" +
            std::to_string(height));
    }
    void upstream_img_completed_message(const char* path, int width, int height) override {
        add("completed " + std::string(path) + " " + std::to_string(width) + "x" +
            std::to_string(height));
    }
    int ask_overwrite(const char* path) override {
        add("asked " + std::string(path));
        return pelraw::kAnswerYes;
    }
    bool stop_requested() override { return stop_after >= 0 && outcomes >= stop_after; }
    void input_outcome(const pelraw::InputOutcome& outcome) override {
        outcomes++;
        std::string line = "outcome " + outcome.input + " " + std::to_string(int(outcome.kind)) +
                           " " + outcome.reason;
        for (const std::string& output : outcome.outputs) line += " " + output;
        add(line);
    }
    void engine_message(pelraw::MessageStream stream, const char* input,
                        const char* text) override {
        add(std::string(stream == pelraw::MessageStream::out ? "out " : "err ") + input + " " +
            text);
    }
    void add(const std::string& line) { lines.push_back(line); }

    std::vector<std::string> lines;
    std::atomic<int> outcomes = 0;  // counted on engine threads, read by the run's loop
    int stop_after = -1;
};

// A dozen camera photos of different sizes and orientations, a corrupt one, a non-JPEG and
// an existing output.
void make_folder(const TempDir& dir) {
    for (int i = 0; i < 12; i++) {
        int width = 64 + 24 * i, height = 40 + 16 * (i % 5);
        TiffIfd ifd0;
        ifd0.ascii(271, "Pelcam")
            .ascii(272, "Model 1")
            .longs(256, {uint32_t(width)})
            .longs(257, {uint32_t(height)})
            .shorts(0x112, {uint16_t(1 + (i % 8))});
        Bytes jpeg = with_exif(make_jpeg({width, height}), write_tiff({ifd0}, TiffOrder::little));
        write_file(dir.file("IMG_" + std::to_string(100 + i) + ".jpg"), jpeg);
    }
    Bytes good = make_jpeg({90, 60});
    write_file(dir.file("corrupt.jpg"), Bytes(good.begin(), good.begin() + good.size() / 2));
    write_file(dir.file("notes.txt"), std::string("not a photo"));
    write_file(dir.file("IMG_103_res120.jpg"), std::string("old output"));
}

struct RunResult {
    EngineRun run;
    std::vector<std::string> heard;
    std::map<std::string, Bytes> files;
};

// Camera raw files beside the photos: two that decode, a damaged one, and one whose JPEG
// is in the folder.
void add_raw_files(const TempDir& dir) {
    for (const LoaderFile& f : loader_camera_files())
        if (f.name == "nikon_d2x.nef" || f.name == "sony_a700.arw")
            write_file(dir.file(f.name), f.bytes);
    for (const LoaderFile& f : bad_loader_files())
        if (f.name == "cut_nikon_d2x.nef") write_file(dir.file(f.name), f.bytes);
    for (const LoaderFile& f : loader_camera_files())
        if (f.name == "nikon_d2x.nef") write_file(dir.file("IMG_104.nef"), f.bytes);
}

RunResult run_with_threads(int threads, int stop_after = -1, bool raw = false) {
    TempDir dir;
    make_folder(dir);
    if (raw) add_raw_files(dir);
    reset_engine();
    pelraw::forget_overwrite_always();
    pelraw::set_engine_thread_count(threads);
    TranscriptHost host;
    host.stop_after = stop_after;
    pelraw::set_engine_host(&host);
    RunResult result;
    std::vector<std::string> arguments = {"pelraw", "-i", "-v",  "-F", "-Q",
                                          "85",     "-O", "yuv", "-L", dir.path().string(),
                                          "-R",     "120"};
    if (raw) arguments.insert(arguments.end(), {"-X", "decode"});
    result.run = run_engine(arguments);
    pelraw::set_engine_host(nullptr);
    pelraw::set_engine_thread_count(0);
    // Names relative to the folder, so that two runs in two folders compare.
    auto relative = [&](std::string text) {
        const std::string folder = dir.path().string() + "/";
        for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder))
            text.erase(at, folder.size());
        return text;
    };
    result.run.out = relative(result.run.out);
    result.run.err = relative(result.run.err);
    for (const std::string& line : host.lines) result.heard.push_back(relative(line));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        result.files[entry.path().filename().string()] = read_file(entry.path().string());
    return result;
}

TEST(ParallelRun, SameFilesTextNoticesAndOutcomesWhateverTheThreadCount) {
    RunResult one = run_with_threads(1);
    ASSERT_EQ(one.files.size(), 15u + 11u);  // every photo has its output (one existed)
    for (int threads : {2, 4}) {
        RunResult many = run_with_threads(threads);
        EXPECT_EQ(many.run.result, one.run.result);
        EXPECT_EQ(many.run.out, one.run.out) << threads;
        EXPECT_EQ(many.run.err, one.run.err) << threads;
        EXPECT_EQ(many.heard, one.heard) << threads;
        EXPECT_TRUE(many.files == one.files) << threads;
    }
}

// Raw files decode on the engine's threads while the run goes on: still the same files, text,
// notices and outcomes as on one thread.
TEST(ParallelRun, RawFilesTooGiveTheSameWhateverTheThreadCount) {
    RunResult one = run_with_threads(1, -1, true);
    EXPECT_TRUE(one.files.count("nikon_d2x_res120.jpg"));
    EXPECT_TRUE(one.files.count("sony_a700_res120.jpg"));
    EXPECT_FALSE(one.files.count("cut_nikon_d2x_res120.jpg"));
    RunResult many = run_with_threads(2, -1, true);
    EXPECT_EQ(many.run.out, one.run.out);
    EXPECT_EQ(many.run.err, one.run.err);
    EXPECT_EQ(many.heard, one.heard);
    EXPECT_TRUE(many.files == one.files);
}

TEST(ParallelRun, AStopFinishesTheInputsInHandAndStartsNoOther) {
    RunResult stopped = run_with_threads(2, 3);
    int outcomes = 0, written = 0, skipped = 0, started = 0, completed = 0;
    for (const std::string& line : stopped.heard) {
        outcomes += line.rfind("outcome ", 0) == 0;
        written += line.rfind("outcome ", 0) == 0 && line.find(".jpg 0 ") != std::string::npos;
        skipped += line.rfind("outcome ", 0) == 0 && line.find(".jpg 2 ") != std::string::npos;
        started += line.rfind("started ", 0) == 0;
        completed += line.rfind("completed ", 0) == 0;
    }
    // Inputs already in hand when the stop came are finished: up to two threads' worth
    // beyond the three heard (those in hand, and those finished but not yet heard).
    EXPECT_GE(outcomes, 3);
    EXPECT_LE(outcomes, 3 + 2 * 2);
    // Every written input completed; only a skipped one (the corrupt photo, when it was in
    // hand) may have started without completing.
    EXPECT_EQ(completed, written);
    EXPECT_GE(started, completed);
    EXPECT_LE(started - completed, skipped);
    size_t outputs = 0;
    for (const auto& [name, bytes] : stopped.files) {
        EXPECT_EQ(name.rfind(".pelraw-", 0), std::string::npos) << name;  // nothing partial
        if (name.find("_res120.jpg") != std::string::npos && name != "IMG_103_res120.jpg")
            outputs++;
    }
    EXPECT_LT(outputs, 12u);
}

}  // namespace
