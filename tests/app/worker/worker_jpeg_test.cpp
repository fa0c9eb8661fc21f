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

using pelmora_test::texts_of;

// The notices of a photo the run wrote: started and completed with its size, then done.
std::vector<std::string> written_notices(const std::string& input, const std::string& output,
                                         int width, int height) {
    const std::string size = std::to_string(width) + 'x' + std::to_string(height);
    return {"started " + input + ' ' + size, "completed " + output + ' ' + size,
            "done " + input + ": written " + output};
}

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
    // One run of a fresh job over the folder, up to its finished notice; its notices as texts.
    std::vector<std::string> run_folder(int width = 40) {
        const size_t notices_before = receiver.notices().size();
        const int finished_before = receiver.finished();
        ApplicationObject job;
        job.set_folder(photos.path().c_str());
        job.set_size(width, 0);
        job.set_quality(80);
        EXPECT_EQ(job.start(), ApplicationObject::kStarted);
        receiver.wait_for_finished(finished_before + 1);
        job.join();
        std::vector<std::string> all = texts_of(receiver.notices());
        return std::vector<std::string>(all.begin() + static_cast<long>(notices_before), all.end());
    }

    pelmora_test::TempDir photos, logs;
    pelmora_test::RecordingReceiver receiver;
};

TEST_F(WorkerJpegRun, StartedCompletedFinishedInOrder) {
    pelraw::engine_thread_count();  // the engine's pool lives as long as the process
    const int threads_before = pelmora_test::thread_count();
    const std::vector<std::string> notices = run_folder();
    EXPECT_EQ(pelmora_test::settled_thread_count(threads_before), threads_before);

    // The count, then per input in name order what became of it, then the end.
    std::vector<std::string> expected{"count 3"};
    for (const std::vector<std::string>& photo :
         {written_notices(photos.file("alpha.jpg"), photos.file("alpha_res40.jpg"), 120, 80),
          written_notices(photos.file("beta.JPG"), photos.file("beta_res40.jpg"), 90, 60)})
        expected.insert(expected.end(), photo.begin(), photo.end());
    expected.push_back("done " + photos.file("notes.txt") + ": skipped: not a JPEG");
    expected.push_back("finished");
    EXPECT_EQ(notices, expected);

    for (const char* name : {"alpha_res40.jpg", "beta_res40.jpg"}) {
        pelmora_test::DecodedJpeg out = pelmora_test::decode_jpeg_file(photos.file(name));
        EXPECT_TRUE(out.ok) << name;
        EXPECT_EQ(out.width, 40) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(photos.file("notes_res40.jpg")));
}

// More inputs than the window ever reads at once, on the engine's threads: every notice
// arrives, whole and in input order.
TEST_F(WorkerJpegRun, ManyPhotosLoseNoNotice) {
    constexpr int kPhotos = 120;
    std::vector<std::string> names;
    for (int i = 0; i < kPhotos; ++i) {
        names.push_back("p" +
                        std::string(i < 10    ? "00"
                                    : i < 100 ? "0"
                                              : "") +
                        std::to_string(i) + ".jpg");
        add_photo(names.back(), 16, 8);
    }
    std::vector<std::string> expected{"count " + std::to_string(kPhotos + 3)};
    for (const std::vector<std::string>& photo :
         {written_notices(photos.file("alpha.jpg"), photos.file("alpha_res8.jpg"), 120, 80),
          written_notices(photos.file("beta.JPG"), photos.file("beta_res8.jpg"), 90, 60)})
        expected.insert(expected.end(), photo.begin(), photo.end());
    expected.push_back("done " + photos.file("notes.txt") + ": skipped: not a JPEG");
    for (const std::string& name : names) {
        const std::vector<std::string> photo =
            written_notices(photos.file(name), photos.file(name.substr(0, 4) + "_res8.jpg"), 16, 8);
        expected.insert(expected.end(), photo.begin(), photo.end());
    }
    expected.push_back("finished");
    EXPECT_EQ(run_folder(8), expected);
}

// The job hands a folder name whole to the engine, which converts the folder's photos there,
// however long the name is (1200 characters here, beyond any fixed buffer the job once had).
TEST_F(WorkerJpegRun, ALongFolderNameReachesTheEngineWhole) {
    std::string deep = photos.path();
    for (int level = 0; level < 6; ++level)
        deep += '/' + std::string(200, static_cast<char>('a' + level));
    std::filesystem::create_directories(deep);
    pelmora_test::write_file(deep + "/one.jpg", pelmora_test::make_jpeg({16, 8}));
    ApplicationObject job;
    job.set_folder(deep.c_str());
    job.set_size(8, 0);
    EXPECT_EQ(job.folder_path, deep);
    ASSERT_EQ(job.start(), ApplicationObject::kStarted);
    receiver.wait_for_finished(1);
    job.join();
    std::vector<std::string> expected{"count 1"};
    const auto photo = written_notices(deep + "/one.jpg", deep + "/one_res8.jpg", 16, 8);
    expected.insert(expected.end(), photo.begin(), photo.end());
    expected.push_back("finished");
    EXPECT_EQ(texts_of(receiver.notices()), expected);
    EXPECT_TRUE(std::filesystem::exists(deep + "/one_res8.jpg"));
}

TEST_F(WorkerJpegRun, ExistingOutputsAreAskedAboutAndKept) {
    run_folder();
    const pelmora_test::Bytes first = pelmora_test::read_file(photos.file("alpha_res40.jpg"));
    pelmora_test::write_file(photos.file("alpha_res40.jpg"), "kept");
    receiver.answer = pelraw::kAnswerNo;
    const std::vector<std::string> notices = run_folder();

    std::vector<std::string> asked = receiver.asked();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{photos.file("alpha_res40.jpg"),
                                               photos.file("beta_res40.jpg")}));
    pelmora_test::Bytes kept = pelmora_test::read_file(photos.file("alpha_res40.jpg"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept");
    // Kept outputs are taken up but not completed.
    EXPECT_EQ(notices,
              (std::vector<std::string>{
                  "count 3", "started " + photos.file("alpha.jpg") + " 120x80",
                  "done " + photos.file("alpha.jpg") + ": kept " + photos.file("alpha_res40.jpg"),
                  "started " + photos.file("beta.JPG") + " 90x60",
                  "done " + photos.file("beta.JPG") + ": kept " + photos.file("beta_res40.jpg"),
                  "done " + photos.file("notes.txt") + ": skipped: not a JPEG", "finished"}));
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
    const std::vector<InputCount> counts = receiver.notices_of<InputCount>();
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].count, 4);
    EXPECT_EQ(receiver.outcomes().size(), 4u);
}

TEST_F(WorkerJpegRun, OutcomesAreRecordedAndLoggedWithTheEnginesMessages) {
    pelmora_test::Bytes good = pelmora_test::make_jpeg({60, 40});
    pelmora_test::write_file(photos.file("broken.jpg"),
                             pelmora_test::Bytes(good.begin(), good.begin() + good.size() / 2));
    run_folder();

    // One outcome notice per input.
    std::map<std::string, std::string> outcomes;
    const std::vector<pelraw::InputOutcome> received = receiver.outcomes();
    ASSERT_EQ(received.size(), 4u);
    for (const pelraw::InputOutcome& o : received) outcomes[o.input] = describe_outcome(o);
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[photos.file("alpha.jpg")],
              photos.file("alpha.jpg") + ": written " + photos.file("alpha_res40.jpg"));
    EXPECT_EQ(outcomes[photos.file("notes.txt")],
              photos.file("notes.txt") + ": skipped: not a JPEG");
    EXPECT_EQ(outcomes[photos.file("broken.jpg")].rfind(
                  photos.file("broken.jpg") + ": skipped: truncated or corrupt: ", 0),
              0u);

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
    // Every input in selection order, after the count and before the end.
    std::vector<std::string> expected{"count 3"};
    const std::vector<std::string> gamma =
        written_notices(photos.file("gamma.jpg"), photos.file("gamma_res40.jpg"), 150, 100);
    expected.insert(expected.end(), gamma.begin(), gamma.end());
    expected.push_back("done " + photos.file("notes.txt") + ": skipped: not a JPEG");
    const std::vector<std::string> alpha =
        written_notices(photos.file("alpha.jpg"), photos.file("alpha_res40.jpg"), 120, 80);
    expected.insert(expected.end(), alpha.begin(), alpha.end());
    expected.push_back("finished");
    EXPECT_EQ(texts_of(receiver.notices()), expected);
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
