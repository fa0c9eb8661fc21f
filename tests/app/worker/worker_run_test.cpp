// The worker thread: one engine run per start, notices in order, stop and join.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/worker/application_object.h"
#include "app/worker/worker_host.h"
#include "engine/report/host.h"
#include "support/elog/elog.h"
#include "tests/app/worker/worker_test_support.h"
#include "tests/common/test_files.h"

namespace pelmora {
namespace {

using pelmora_test::RecordingReceiver;
using pelmora_test::texts_of;

// Stand-ins for the engine entry; they report as the engine does.
std::vector<std::string> engine_vector;
// The job whose stop flag blocking_engine polls; while it is null the engine returns at once.
std::atomic<ApplicationObject*> blocking_job{nullptr};
// Shared by the counting engines: the runs under way now and the highest number seen at once,
// reset in SetUp because they outlive each test.
std::atomic<int> runs_in_flight{0}, most_in_flight{0};

// Records the argument vector, then posts three started/completed pairs with sizes 100x50, 101x51
// and 102x52. It reports no outcomes, so the run gets no done notices.
int reporting_engine(int count, const char* const* vector) {
    engine_vector.assign(vector, vector + count);
    for (int i = 0; i < 3; ++i) {
        std::string input = "/in/" + std::to_string(i) + ".jpg";
        upstream_img_started_message(input.c_str(), 100 + i, 50 + i);
        std::string output = "/in/" + std::to_string(i) + "_res640.jpg";
        upstream_img_completed_message(output.c_str(), 100 + i, 50 + i);
    }
    return 0;
}

// Many inputs with paths longer than any fixed buffer the window once had, each started,
// completed and done.
constexpr int kManyInputs = 250;

// 3000 'd' characters, a slash, the number and ".jpg"; for i = 5 that is 3006 characters.
// long_output appends "_res64.jpg" to the whole input path.
std::string long_input(int i) { return std::string(3000, 'd') + '/' + std::to_string(i) + ".jpg"; }
std::string long_output(int i) { return long_input(i) + "_res64.jpg"; }

// Each input posts started, then completed, then an outcome through engine_host(), which arrives
// as its done notice. The size is i by 2i, so input 0 reports 0x0.
int many_inputs_engine(int, const char* const*) {
    for (int i = 0; i < kManyInputs; ++i) {
        upstream_img_started_message(long_input(i).c_str(), i, 2 * i);
        upstream_img_completed_message(long_output(i).c_str(), i, 2 * i);
        pelraw::InputOutcome outcome;
        outcome.input = long_input(i);
        outcome.note_written(long_output(i));
        pelraw::engine_host().input_outcome(outcome);
    }
    return 0;
}

// The worker must catch this and still post the count and finished notices.
int throwing_engine(int, const char* const*) { throw std::runtime_error("fault"); }

// Runs until its job is told to stop, counting how many runs overlap.
int blocking_engine(int, const char* const*) {
    // Keeps the largest overlap seen, counting this run as under way until it returns.
    most_in_flight = std::max(most_in_flight.load(), ++runs_in_flight);
    // Polls until blocking_job is cleared or its job's stop_requested is set, yielding between
    // checks.
    while (ApplicationObject* job = blocking_job.load()) {
        if (job->stop_requested) break;
        std::this_thread::yield();
    }
    --runs_in_flight;
    return 0;
}

// Does nothing but hold a slot for 5 ms, so that a second run started alongside would raise
// most_in_flight above 1.
int counting_engine(int, const char* const*) {
    most_in_flight = std::max(most_in_flight.load(), ++runs_in_flight);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // room for an overlap to show
    --runs_in_flight;
    return 0;
}

class WorkerRun : public testing::Test {
protected:
    // The logger is reset before being pointed at this test's own file in its temporary directory.
    void SetUp() override {
        reset_logger();
        log_name = dir.file("Pelmora.log");
        set_log_file(log_name.c_str());
        set_notice_receiver(&receiver);
        runs_in_flight = most_in_flight = 0;
    }
    void TearDown() override {
        set_notice_receiver(nullptr);
        // Clearing the entry puts the real engine back for any test that follows.
        set_engine_entry(nullptr);
        reset_logger();
    }
    std::string log_text() const {
        pelmora_test::Bytes bytes = pelmora_test::read_file(log_name);
        return std::string(bytes.begin(), bytes.end());
    }

    pelmora_test::TempDir dir;
    std::string log_name;
    RecordingReceiver receiver;
};

TEST_F(WorkerRun, NoticesInOrder) {
    set_engine_entry(&reporting_engine);
    ApplicationObject job;
    job.job_id = 7;
    job.set_folder("/in");
    job.set_size(640, 0);
    ASSERT_EQ(job.start(), ApplicationObject::kStarted);
    receiver.wait_for_finished(1);
    // join() returns 1 and clears the worker pointer once the thread has ended.
    EXPECT_EQ(job.join(), 1);
    EXPECT_EQ(job.worker, nullptr);

    // The count first ("/in" does not exist: no input the engine would list), each input's
    // started and completed notices, and the finished one last.
    EXPECT_EQ(texts_of(receiver.notices()),
              (std::vector<std::string>{
                  "count 0", "started /in/0.jpg 100x50", "completed /in/0_res640.jpg 100x50",
                  "started /in/1.jpg 101x51", "completed /in/1_res640.jpg 101x51",
                  "started /in/2.jpg 102x52", "completed /in/2_res640.jpg 102x52", "finished"}));
    // set_size(640, 0) shows up as "-R 640", and "-L" carries the folder; the other arguments are
    // the job's defaults.
    EXPECT_EQ(engine_vector, (std::vector<std::string>{"pelraw", "-i", "-v", "-F", "-Q", "95", "-O",
                                                       "rgb", "-L", "/in", "-R", "640"}));

    // start() logs while the worker already runs: its line may come anywhere.
    std::string log = log_text();
    // The start line is removed first because it may land anywhere among the worker's lines. The
    // remaining parts are then found in order.
    size_t start_line = log.find("[Start,7]\n");
    ASSERT_NE(start_line, std::string::npos) << log;
    log.erase(start_line, std::string("[Start,7]\n").size());
    const std::string expected_order[] = {
        "Calling img.processing with args:\narg:pelraw\narg:-i\narg:-v\narg:-F\n"
        "arg:-Q\narg:95\narg:-O\narg:rgb\narg:-L\narg:/in\narg:-R\narg:640\n",
        "upstream_img_started_message, posted message\n"
        "upstream_img_completed_message, posted message\n"};
    // Each search begins where the previous part was found, so the parts must appear in this
    // order. Once one is missing, `at` is npos and the later parts fail too.
    size_t at = 0;
    for (const std::string& part : expected_order) {
        at = log.find(part, at);
        EXPECT_NE(at, std::string::npos) << part << "\nin\n" << log;
    }
}

// Far more notices than the window reads at once, with long paths: none is lost, cut or
// reordered.
TEST_F(WorkerRun, ManyNoticesArriveWholeAndInOrder) {
    set_engine_entry(&many_inputs_engine);
    ApplicationObject job;
    // Two selected files give "count 2", even though the engine then reports 250 inputs of its
    // own.
    job.set_files({"/a.jpg", "/b.jpg"});
    ASSERT_EQ(job.start(), ApplicationObject::kStarted);
    receiver.wait_for_finished(1);
    job.join();

    std::vector<std::string> expected{"count 2"};
    for (int i = 0; i < kManyInputs; ++i) {
        const std::string size = std::to_string(i) + 'x' + std::to_string(2 * i);
        expected.push_back("started " + long_input(i) + ' ' + size);
        expected.push_back("completed " + long_output(i) + ' ' + size);
        expected.push_back("done " + long_input(i) + ": written " + long_output(i));
    }
    expected.push_back("finished");
    const std::vector<std::string> texts = texts_of(receiver.notices());
    // Checking the size first keeps the index loop within both vectors.
    ASSERT_EQ(texts.size(), expected.size());
    for (size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(texts[i], expected[i]) << "notice " << i;
}

TEST_F(WorkerRun, FaultInTheEngineStillFinishes) {
    set_engine_entry(&throwing_engine);
    ApplicationObject job;
    job.set_folder("/in");
    ASSERT_EQ(job.start(), ApplicationObject::kStarted);
    receiver.wait_for_finished(1);
    job.join();
    // A throwing engine leaves only the count and finished notices, and the worker logs the
    // exception.
    EXPECT_EQ(texts_of(receiver.notices()), (std::vector<std::string>{"count 0", "finished"}));
    EXPECT_NE(log_text().find("[ApplicationObject::ThreadFunc] ERROR: Exception\n"),
              std::string::npos);
}

TEST_F(WorkerRun, StopAndJoinLeaveNoThread) {
    set_engine_entry(&blocking_engine);
    const int threads_before = pelmora_test::thread_count();
    {
        ApplicationObject job;
        blocking_job = &job;
        ASSERT_EQ(job.start(), ApplicationObject::kStarted);
        // A running worker has a nonzero thread id and priority 4.
        EXPECT_NE(job.worker->thread_id, 0u);
        EXPECT_EQ(job.worker->priority(), 4);
        // Setting the stop flag lets blocking_engine return, so join() can finish and release the
        // thread.
        EXPECT_EQ(job.request_stop(), 1);
        EXPECT_EQ(job.join(), 1);
        EXPECT_EQ(job.worker, nullptr);
        EXPECT_EQ(pelmora_test::settled_thread_count(threads_before), threads_before);

        // Destroying a job whose worker still runs stops and waits for it.
        ASSERT_EQ(job.start(), ApplicationObject::kStarted);
    }
    // By now the job's destructor has stopped and joined its worker. Clearing the pointer leaves
    // no reference to the destroyed job.
    blocking_job = nullptr;
    EXPECT_EQ(pelmora_test::settled_thread_count(threads_before), threads_before);
}

TEST_F(WorkerRun, OneEngineRunAtATime) {
    set_engine_entry(&counting_engine);
    constexpr int kJobs = 4;
    // Four jobs are started back to back. A peak of 1 below shows their engine runs never
    // overlapped.
    std::vector<std::unique_ptr<ApplicationObject>> jobs;
    for (int i = 0; i < kJobs; ++i) {
        jobs.push_back(std::make_unique<ApplicationObject>());
        jobs.back()->set_folder("/in");
        ASSERT_EQ(jobs.back()->start(), ApplicationObject::kStarted);
    }
    receiver.wait_for_finished(kJobs);
    // Destroying the jobs joins any worker still running before the peak is checked.
    jobs.clear();
    EXPECT_EQ(most_in_flight, 1);
}

TEST_F(WorkerRun, OverwriteQuestion) {
    ApplicationObject job;
    // The host is built straight on a job that was never started; only the job's stop flag and the
    // receiver matter here.
    WorkerEngineHost host(job);
    receiver.answer = 1;
    EXPECT_EQ(host.ask_overwrite("/out/a_res640.jpg"), 1);
    receiver.answer = 2;  // Always: the engine keeps it for the rest of the run
    EXPECT_EQ(host.ask_overwrite("/out/b_res640.jpg"), 2);
    job.stop_requested = 1;
    receiver.answer = 1;
    // With stop_requested set, the host answers 0 without asking the receiver, so "c" never shows
    // up in asked().
    EXPECT_EQ(host.ask_overwrite("/out/c_res640.jpg"), 0);
    EXPECT_EQ(receiver.asked(),
              (std::vector<std::string>{"/out/a_res640.jpg", "/out/b_res640.jpg"}));
    set_notice_receiver(nullptr);
    job.stop_requested = 0;
    // With no receiver set, the answer is 0 as well.
    EXPECT_EQ(host.ask_overwrite("/out/d_res640.jpg"), 0);
}

}  // namespace
}  // namespace pelmora
