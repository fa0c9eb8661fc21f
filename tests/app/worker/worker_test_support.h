// A receiver that records the worker's notices, with the ring entry each one named.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/worker/application_object.h"

namespace pelmora_test {

struct Notice {
    int id;
    int index;
    std::string path;  // the ring entry when the notice was posted
    int width, height;
};

class RecordingReceiver : public pelmora::NoticeReceiver {
public:
    void post_notice(int notice_id, int index) override {
        if (notice_id == pelmora::kNoticeOutcome || notice_id == pelmora::kNoticeInputCount) {
            // Kept apart: they interleave with the ring notices whose order the tests check.
            std::lock_guard<std::mutex> guard(lock_);
            (notice_id == pelmora::kNoticeOutcome ? outcome_counts_ : input_counts_)
                .push_back(index);
            return;
        }
        Notice notice{notice_id, index, "", 0, 0};
        const pelmora::NoticeRing* ring =
            notice_id == pelmora::kNoticeStarted     ? &pelmora::started_ring
            : notice_id == pelmora::kNoticeCompleted ? &pelmora::completed_ring
                                                     : nullptr;
        if (ring) {
            const pelmora::ImageNotice& entry = ring->entries[index];
            notice.path = entry.path;
            notice.width = entry.width;
            notice.height = entry.height;
        }
        std::lock_guard<std::mutex> guard(lock_);
        notices_.push_back(notice);
        if (notice_id == pelmora::kNoticeFinished) ++finished_;
        changed_.notify_all();
    }
    int ask_overwrite(const char* path) override {
        std::lock_guard<std::mutex> guard(lock_);
        asked_.push_back(path);
        return answer;
    }
    void wait_for_finished(int count) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return finished_ >= count; });
    }
    int finished() {
        std::lock_guard<std::mutex> guard(lock_);
        return finished_;
    }
    std::vector<Notice> notices() {
        std::lock_guard<std::mutex> guard(lock_);
        return notices_;
    }
    // The outcome count each outcome notice carried, in posting order.
    std::vector<int> outcome_counts() {
        std::lock_guard<std::mutex> guard(lock_);
        return outcome_counts_;
    }
    // The input count of each run, in posting order.
    std::vector<int> input_counts() {
        std::lock_guard<std::mutex> guard(lock_);
        return input_counts_;
    }
    std::vector<std::string> asked() {
        std::lock_guard<std::mutex> guard(lock_);
        return asked_;
    }
    int answer = 0;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Notice> notices_;
    std::vector<std::string> asked_;
    std::vector<int> outcome_counts_;
    std::vector<int> input_counts_;
    int finished_ = 0;
};

// Threads of this process, from the system's own list.
inline int thread_count() {
    auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<int>(std::distance(tasks, std::filesystem::directory_iterator()));
}

// A joined thread may stay listed for a moment while the system finishes removing it.
inline int settled_thread_count(int expected) {
    int count = thread_count();
    for (int tries = 0; tries < 1000 && count != expected; ++tries) {
        std::this_thread::yield();
        count = thread_count();
    }
    return count;
}

}  // namespace pelmora_test
