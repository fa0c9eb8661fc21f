// A worker run of the real engine over a folder of JPEGs.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/worker/application_object.h"
#include "engine/report/host.h"
#include "engine/pelraw/pelraw.h"
#include "engine/base/thread_pool.h"
#include "support/elog/elog.h"
#include "tests/app/worker/worker_test_support.h"
#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/jpeg_maker.h"

namespace pelmora {
namespace {

using pelmora_test::Notice;

// The real engine, counting its calls and keeping the inputs of the last one (after "-R" and
// the width).
int engine_calls = 0;
std::vector<std::string> engine_inputs;

int counting_engine(int count, const char* const* vector) {
    ++engine_calls;
    engine_inputs.clear();
    for (int i = 0; i + 2 < count; ++i)
        if (std::string(vector[i]) == "-R") engine_inputs.assign(vector + i + 2, vector + count);
    return pelraw::main(count, vector);
}

// The real engine, keeping the argument vector of its last call.
std::vector<std::string> engine_vector;

int recording_engine(int count, const char* const* vector) {
    engine_vector.assign(vector, vector + count);
    return pelraw::main(count, vector);
}

// The texts of one stream's lines in the log ("[pelraw out] " or "[pelraw err] "), in order.
std::vector<std::string> logged_lines(const std::string& log, const std::string& tag) {
    std::vector<std::string> lines;
    std::istringstream records(log);
    for (std::string line; std::getline(records, line);) {
        const size_t at = line.find(tag);
        if (at != std::string::npos) lines.push_back(line.substr(at + tag.size()));
    }
    return lines;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

class WorkerJpegRun : public testing::Test {
protected:
    void SetUp() override {
        pelmora_test::reset_engine();
        pelraw::forget_overwrite_always();
        reset_logger();
        set_log_file(logs.file("Pelmora.log").c_str());
        set_notice_receiver(&receiver);
        add_photo("alpha.jpg", 120, 80);
        add_photo("beta.JPG", 90, 60);
        pelmora_test::write_file(photos.file("notes.txt"), "not a photo");
    }
    void TearDown() override {
        set_notice_receiver(nullptr);
        reset_logger();
    }
    void add_photo(const std::string& name, int width, int height) {
        std::filesystem::create_directories(std::filesystem::path(photos.file(name)).parent_path());
        pelmora_test::Bytes jpeg = pelmora_test::make_jpeg({width, height});
        pelmora_test::ExifSpec exif;
        exif.width = width;
        exif.height = height;
        pelmora_test::write_file(photos.file(name), pelmora_test::add_exif_segment(jpeg, exif));
    }
    // One run of a fresh job over the folder, up to its finished notice.
    std::vector<Notice> run_folder() {
        const size_t notices_before = receiver.notices().size();
        const int finished_before = receiver.finished();
        ApplicationObject job;
        job.set_folder(photos.path().c_str());
        job.set_size(40, 0);
        job.set_quality(80);
        EXPECT_EQ(job.start(), ApplicationObject::kStarted);
        receiver.wait_for_finished(finished_before + 1);
        job.join();
        std::vector<Notice> all = receiver.notices();
        return std::vector<Notice>(all.begin() + static_cast<long>(notices_before), all.end());
    }

    pelmora_test::TempDir photos, logs;
    pelmora_test::RecordingReceiver receiver;
};

TEST_F(WorkerJpegRun, StartedCompletedFinishedInOrder) {
    const int started_from = started_ring.write_index, completed_from = completed_ring.write_index;
    processed_count = 0;
    pelraw::engine_thread_count();  // the engine's pool lives as long as the process
    const int threads_before = pelmora_test::thread_count();
    std::vector<Notice> notices = run_folder();
    EXPECT_EQ(pelmora_test::settled_thread_count(threads_before), threads_before);

    // Per photo with a size: started (input, size), then completed (output, size).
    const std::map<std::string, std::pair<std::string, int>> expected = {
        {photos.file("alpha.jpg"), {photos.file("alpha_res40.jpg"), 120}},
        {photos.file("beta.JPG"), {photos.file("beta_res40.jpg"), 90}}};
    ASSERT_EQ(notices.size(), 5u);
    std::map<std::string, int> seen;
    for (int i = 0; i < 2; ++i) {
        const Notice& started = notices[2 * i];
        const Notice& completed = notices[2 * i + 1];
        ASSERT_EQ(started.id, kNoticeStarted);
        EXPECT_EQ(started.index, (started_from + i) % kNoticeRingSize);
        ASSERT_EQ(expected.count(started.path), 1u) << started.path;
        const auto& [output, width] = expected.at(started.path);
        EXPECT_EQ(started.width, width);
        EXPECT_EQ(started.height, width * 2 / 3);
        ASSERT_EQ(completed.id, kNoticeCompleted);
        EXPECT_EQ(completed.index, (completed_from + i) % kNoticeRingSize);
        EXPECT_EQ(completed.path, output);
        EXPECT_EQ(completed.width, width);
        ++seen[started.path];
    }
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(notices[4].id, kNoticeFinished);
    EXPECT_EQ(notices[4].index, (started_from + 2) % kNoticeRingSize);
    EXPECT_EQ(processed_count, 2);

    for (const char* name : {"alpha_res40.jpg", "beta_res40.jpg"}) {
        pelmora_test::DecodedJpeg out = pelmora_test::decode_jpeg_file(photos.file(name));
        EXPECT_TRUE(out.ok) << name;
        EXPECT_EQ(out.width, 40) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(photos.file("notes_res40.jpg")));
}

TEST_F(WorkerJpegRun, ExistingOutputsAreAskedAboutAndKept) {
    run_folder();
    const pelmora_test::Bytes first = pelmora_test::read_file(photos.file("alpha_res40.jpg"));
    pelmora_test::write_file(photos.file("alpha_res40.jpg"), "kept");
    receiver.answer = pelraw::kAnswerNo;
    std::vector<Notice> notices = run_folder();

    std::vector<std::string> asked = receiver.asked();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{photos.file("alpha_res40.jpg"),
                                               photos.file("beta_res40.jpg")}));
    pelmora_test::Bytes kept = pelmora_test::read_file(photos.file("alpha_res40.jpg"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept");
    // Kept outputs are taken up but not completed.
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].id, kNoticeStarted);
    EXPECT_EQ(notices[1].id, kNoticeStarted);
    EXPECT_EQ(notices[2].id, kNoticeFinished);
    EXPECT_FALSE(first.empty());
}

// The window's "Always" is the engine's: it lasts for the run it was given in.
TEST_F(WorkerJpegRun, AlwaysIsAskedAgainInTheNextRun) {
    run_folder();
    receiver.answer = pelraw::kAnswerAlways;
    for (int run = 1; run <= 2; ++run) {
        for (const char* name : {"alpha_res40.jpg", "beta_res40.jpg"})
            pelmora_test::write_file(photos.file(name), "old");
        run_folder();
        EXPECT_EQ(receiver.asked().size(), static_cast<size_t>(run)) << run;
        for (const char* name : {"alpha_res40.jpg", "beta_res40.jpg"})
            EXPECT_TRUE(pelmora_test::decode_jpeg_file(photos.file(name)).ok) << name;
    }
}

// The window's "7 of 120" counts what the engine takes: a link to a folder inside is read
// once, links out of the folder are not inputs, nor is the output folder inside it.
TEST_F(WorkerJpegRun, TheRunCountIsTheEnginesInputCount) {
    namespace fs = std::filesystem;
    add_photo("inner/gamma.jpg", 60, 40);
    fs::create_directory_symlink("inner", photos.file("again"));
    pelmora_test::TempDir outside;
    add_photo("out/stray.jpg", 60, 40);
    pelmora_test::write_file(outside.file("far.jpg"), "x");
    fs::create_directory_symlink(outside.path(), photos.file("far"));
    fs::create_symlink(outside.file("far.jpg"), photos.file("far.jpg"));
    ApplicationObject job;
    job.set_folder(photos.path().c_str());
    job.set_size(40, 0);
    job.set_include_subfolders(true);
    job.set_output_folder(photos.file("out").c_str());
    ASSERT_EQ(job.start(), ApplicationObject::kStarted);
    receiver.wait_for_finished(1);
    job.join();
    // alpha.jpg, beta.JPG, notes.txt and inner/gamma.jpg.
    EXPECT_EQ(receiver.input_counts(), std::vector<int>{4});
    EXPECT_EQ(input_outcome_count(), 4u);
}

TEST_F(WorkerJpegRun, OutcomesAreRecordedAndLoggedWithTheEnginesMessages) {
    pelmora_test::Bytes good = pelmora_test::make_jpeg({60, 40});
    pelmora_test::write_file(photos.file("broken.jpg"),
                             pelmora_test::Bytes(good.begin(), good.begin() + good.size() / 2));
    run_folder();

    std::map<std::string, std::string> outcomes;
    for (const pelraw::InputOutcome& o : input_outcomes()) outcomes[o.input] = describe_outcome(o);
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[photos.file("alpha.jpg")],
              photos.file("alpha.jpg") + ": written " + photos.file("alpha_res40.jpg"));
    EXPECT_EQ(outcomes[photos.file("notes.txt")],
              photos.file("notes.txt") + ": skipped: not a JPEG");
    EXPECT_EQ(outcomes[photos.file("broken.jpg")].rfind(
                  photos.file("broken.jpg") + ": skipped: truncated or corrupt: ", 0),
              0u);
    EXPECT_EQ(input_outcomes(3).size(), 1u);
    // One outcome notice per input, each posted once its outcome can be read.
    EXPECT_EQ(receiver.outcome_counts(), (std::vector<int>{1, 2, 3, 4}));

    reset_logger();  // closes the log so that everything is on disk
    pelmora_test::Bytes bytes = pelmora_test::read_file(logs.file("Pelmora.log"));
    std::string log(bytes.begin(), bytes.end());
    EXPECT_NE(log.find("[outcome] " + outcomes[photos.file("broken.jpg")]), std::string::npos)
        << log;
    // The decoder's own message, with a timestamp and the input's name.
    size_t message = log.find("[pelraw err] " + photos.file("broken.jpg") + ": " +
                              photos.file("broken.jpg") + ": ");
    ASSERT_NE(message, std::string::npos) << log;
    size_t line_start = log.rfind('\n', message) + 1;
    EXPECT_NE(log.substr(line_start, message - line_start).find(':'), std::string::npos);
}

// Started from a terminal, the window prints nothing: the engine's messages of a run reach its
// host (the log, each with the input's name), line for line what the command-line program
// prints for the same arguments.
TEST_F(WorkerJpegRun, EngineMessagesReachTheHostAndNotTheTerminal) {
    pelmora_test::Bytes good = pelmora_test::make_jpeg({60, 40});
    pelmora_test::write_file(photos.file("broken.jpg"),
                             pelmora_test::Bytes(good.begin(), good.begin() + good.size() / 2));
    set_engine_entry(&recording_engine);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run_folder();
    const std::string window_out = testing::internal::GetCapturedStdout();
    const std::string window_err = testing::internal::GetCapturedStderr();
    set_engine_entry(nullptr);
    EXPECT_EQ(window_out, "");
    EXPECT_EQ(window_err, "");

    for (const char* name : {"alpha_res40.jpg", "beta_res40.jpg"})
        std::filesystem::remove(photos.file(name));
    std::vector<const char*> vector;
    for (const std::string& argument : engine_vector) vector.push_back(argument.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    pelraw::main(static_cast<int>(vector.size()), vector.data());
    const std::vector<std::string> printed[] = {lines_of(testing::internal::GetCapturedStdout()),
                                                lines_of(testing::internal::GetCapturedStderr())};

    reset_logger();  // closes the log so that everything is on disk
    pelmora_test::Bytes bytes = pelmora_test::read_file(logs.file("Pelmora.log"));
    const std::string log(bytes.begin(), bytes.end());
    const char* tags[] = {"[pelraw out] ", "[pelraw err] "};
    for (int stream = 0; stream < 2; ++stream) {
        const std::vector<std::string> heard = logged_lines(log, tags[stream]);
        EXPECT_FALSE(printed[stream].empty()) << tags[stream];
        ASSERT_EQ(heard.size(), printed[stream].size()) << tags[stream] << "\n" << log;
        for (size_t i = 0; i < heard.size(); ++i)
            EXPECT_TRUE(heard[i].size() >= printed[stream][i].size() &&
                        heard[i].compare(heard[i].size() - printed[stream][i].size(),
                                         std::string::npos, printed[stream][i]) == 0)
                << heard[i] << "\nprinted: " << printed[stream][i];
    }
}

TEST_F(WorkerJpegRun, SelectedFilesAreOneEngineRun) {
    add_photo("gamma.jpg", 150, 100);
    const int started_from = started_ring.write_index;
    processed_count = 0;
    engine_calls = 0;
    set_engine_entry(&counting_engine);
    const std::vector<std::string> selected = {photos.file("gamma.jpg"), photos.file("notes.txt"),
                                               photos.file("alpha.jpg")};
    ApplicationObject job;
    job.set_folder(photos.path().c_str());
    EXPECT_EQ(job.set_files(selected), 3);
    job.set_size(40, 0);
    ASSERT_EQ(job.start(), ApplicationObject::kStarted);
    receiver.wait_for_finished(1);
    job.join();
    set_engine_entry(nullptr);

    EXPECT_EQ(engine_calls, 1);
    EXPECT_EQ(engine_inputs, selected);
    // Started and completed per photo, in selection order, and one finished notice.
    const std::vector<Notice> notices = receiver.notices();
    std::vector<std::pair<int, std::string>> seen;
    for (const Notice& n : notices) seen.emplace_back(n.id, n.path);
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{
                        {kNoticeStarted, photos.file("gamma.jpg")},
                        {kNoticeCompleted, photos.file("gamma_res40.jpg")},
                        {kNoticeStarted, photos.file("alpha.jpg")},
                        {kNoticeCompleted, photos.file("alpha_res40.jpg")},
                        {kNoticeFinished, ""}}));
    EXPECT_EQ(notices.back().index, (started_from + 2) % kNoticeRingSize);
    EXPECT_EQ(processed_count, 2);
    EXPECT_EQ(receiver.outcome_counts(), (std::vector<int>{1, 2, 3}));
    std::vector<std::string> inputs;
    for (const pelraw::InputOutcome& o : input_outcomes()) inputs.push_back(o.input);
    EXPECT_EQ(inputs, selected);
    // Only the selection is converted.
    EXPECT_FALSE(std::filesystem::exists(photos.file("beta_res40.jpg")));
}

// A damaged input's line says what was found, and what was still written from it.
TEST(OutcomeLine, OfADamagedInputNamesTheDamageAndWhatWasWritten) {
    pelraw::InputOutcome outcome;
    outcome.input = "/photos/shot.nef";
    outcome.note_written("/photos/shot.ppm");
    outcome.note_damaged("Unexpected end of file");
    EXPECT_EQ(describe_outcome(outcome),
              "/photos/shot.nef: damaged: Unexpected end of file; written /photos/shot.ppm");
    pelraw::InputOutcome thumbnail;
    thumbnail.input = "/photos/shot.cr2";
    thumbnail.note_damaged("Thumbnail cut short (no JPEG end marker)");
    EXPECT_EQ(describe_outcome(thumbnail),
              "/photos/shot.cr2: damaged: Thumbnail cut short (no JPEG end marker)");
}

}  // namespace
}  // namespace pelmora
