// The worker thread: one engine run per start, notices in order, stop and join.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/worker/application_object.h"
#include "app/worker/worker_host.h"
#include "support/elog/elog.h"
#include "tests/app/worker/worker_test_support.h"
#include "tests/common/test_files.h"

namespace pelmora {
namespace {

using pelmora_test::Notice;
using pelmora_test::RecordingReceiver;

// Stand-ins for the engine entry; they report through the rings as the engine does.
std::vector<std::string> engine_vector;
std::atomic<ApplicationObject*> blocking_job{nullptr};
std::atomic<int> runs_in_flight{0}, most_in_flight{0};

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

int throwing_engine(int, const char* const*) { throw std::runtime_error("fault"); }

// Runs until its job is told to stop, counting how many runs overlap.
int blocking_engine(int, const char* const*) {
    most_in_flight = std::max(most_in_flight.load(), ++runs_in_flight);
    while (ApplicationObject* job = blocking_job.load()) {
        if (job->stop_requested) break;
        std::this_thread::yield();
    }
    --runs_in_flight;
    return 0;
}

int counting_engine(int, const char* const*) {
    most_in_flight = std::max(most_in_flight.load(), ++runs_in_flight);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // room for an overlap to show
    --runs_in_flight;
    return 0;
}

class WorkerRun : public testing::Test {
protected:
    void SetUp() override {
        reset_logger();
        log_name = dir.file("Pelmora.log");
        set_log_file(log_name.c_str());
        set_notice_receiver(&receiver);
        runs_in_flight = most_in_flight = 0;
    }
    void TearDown() override {
        set_notice_receiver(nullptr);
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

TEST_F(WorkerRun, NoticesInOrderWithTheirRingEntries) {
    set_engine_entry(&reporting_engine);
    int started_from = started_ring.write_index, completed_from = completed_ring.write_index;
    processed_count = 0;
    ApplicationObject job;
    job.job_id = 7;
    job.set_folder("/in");
    job.set_size(640, 0);
    ASSERT_EQ(job.start(), ApplicationObject::kStarted);
    receiver.wait_for_finished(1);
    EXPECT_EQ(job.join(), 1);
    EXPECT_EQ(job.worker, nullptr);

    std::vector<Notice> notices = receiver.notices();
    ASSERT_EQ(notices.size(), 7u);
    for (int i = 0; i < 3; ++i) {
        const Notice& started = notices[2 * i];
        const Notice& completed = notices[2 * i + 1];
        EXPECT_EQ(started.id, kNoticeStarted);
        EXPECT_EQ(started.index, (started_from + i) % kNoticeRingSize);
        EXPECT_EQ(started.path, "/in/" + std::to_string(i) + ".jpg");
        EXPECT_EQ(started.width, 100 + i);
        EXPECT_EQ(started.height, 50 + i);
        EXPECT_EQ(completed.id, kNoticeCompleted);
        EXPECT_EQ(completed.index, (completed_from + i) % kNoticeRingSize);
        EXPECT_EQ(completed.path, "/in/" + std::to_string(i) + "_res640.jpg");
    }
    EXPECT_EQ(notices[6].id, kNoticeFinished);
    EXPECT_EQ(notices[6].index, (started_from + 3) % kNoticeRingSize);
    EXPECT_EQ(processed_count, 3);
    EXPECT_EQ(engine_vector, (std::vector<std::string>{"pelraw", "-i", "-v", "-F", "-Q", "95", "-O",
                                                       "rgb", "-L", "/in", "-R", "640"}));

    // start() logs while the worker already runs: its line may come anywhere.
    std::string log = log_text();
    size_t start_line = log.find("[Start,7]\n");
    ASSERT_NE(start_line, std::string::npos) << log;
    log.erase(start_line, std::string("[Start,7]\n").size());
    const std::string expected_order[] = {
        "Calling img.processing with args:\narg:pelraw\narg:-i\narg:-v\narg:-F\n"
        "arg:-Q\narg:95\narg:-O\narg:rgb\narg:-L\narg:/in\narg:-R\narg:640\n",
        "upstream_img_started_message, posted message\n"
        "upstream_img_completed_message, posted message\n"};
    size_t at = 0;
    for (const std::string& part : expected_order) {
        at = log.find(part, at);
        EXPECT_NE(at, std::string::npos) << part << "\nin\n" << log;
    }
}

TEST_F(WorkerRun, RingsWrapAfterAHundred) {
    int from = started_ring.write_index;
    for (int i = 0; i < 150; ++i) upstream_img_started_message(std::to_string(i).c_str(), i, i);
    std::vector<Notice> notices = receiver.notices();
    ASSERT_EQ(notices.size(), 150u);
    for (int i = 0; i < 150; ++i) {
        EXPECT_EQ(notices[i].index, (from + i) % kNoticeRingSize);
        EXPECT_EQ(notices[i].path, std::to_string(i));
    }
    EXPECT_EQ(started_ring.write_index, (from + 150) % kNoticeRingSize);
}

TEST_F(WorkerRun, FaultInTheEngineStillFinishes) {
    set_engine_entry(&throwing_engine);
    ApplicationObject job;
    job.set_folder("/in");
    ASSERT_EQ(job.start(), ApplicationObject::kStarted);
    receiver.wait_for_finished(1);
    job.join();
    std::vector<Notice> notices = receiver.notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].id, kNoticeFinished);
    EXPECT_EQ(notices[0].index, started_ring.write_index);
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
        EXPECT_NE(job.worker->thread_id, 0u);
        EXPECT_EQ(job.worker->priority(), 4);
        EXPECT_EQ(job.request_stop(), 1);
        EXPECT_EQ(job.join(), 1);
        EXPECT_EQ(job.worker, nullptr);
        EXPECT_EQ(pelmora_test::settled_thread_count(threads_before), threads_before);

        // Destroying a job whose worker still runs stops and waits for it.
        ASSERT_EQ(job.start(), ApplicationObject::kStarted);
    }
    blocking_job = nullptr;
    EXPECT_EQ(pelmora_test::settled_thread_count(threads_before), threads_before);
}

TEST_F(WorkerRun, OneEngineRunAtATime) {
    set_engine_entry(&counting_engine);
    constexpr int kJobs = 4;
    std::vector<std::unique_ptr<ApplicationObject>> jobs;
    for (int i = 0; i < kJobs; ++i) {
        jobs.push_back(std::make_unique<ApplicationObject>());
        jobs.back()->set_folder("/in");
        ASSERT_EQ(jobs.back()->start(), ApplicationObject::kStarted);
    }
    receiver.wait_for_finished(kJobs);
    jobs.clear();
    EXPECT_EQ(most_in_flight, 1);
}

TEST_F(WorkerRun, OverwriteQuestion) {
    ApplicationObject job;
    WorkerEngineHost host(job);
    receiver.answer = 1;
    EXPECT_EQ(host.ask_overwrite("/out/a_res640.jpg"), 1);
    receiver.answer = 2;  // Always: the engine keeps it for the rest of the run
    EXPECT_EQ(host.ask_overwrite("/out/b_res640.jpg"), 2);
    job.stop_requested = 1;
    receiver.answer = 1;
    EXPECT_EQ(host.ask_overwrite("/out/c_res640.jpg"), 0);
    EXPECT_EQ(receiver.asked(),
              (std::vector<std::string>{"/out/a_res640.jpg", "/out/b_res640.jpg"}));
    set_notice_receiver(nullptr);
    job.stop_requested = 0;
    EXPECT_EQ(host.ask_overwrite("/out/d_res640.jpg"), 0);
}

}  // namespace
}  // namespace pelmora
