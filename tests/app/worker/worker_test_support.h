// A receiver that records the worker's notices in the order they were posted.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/worker/application_object.h"

namespace pelmora_test {

// One line per notice, so that a run's notices compare as a list of texts.
struct NoticeText {
    std::string operator()(const pelmora::InputCount& n) const {
        return "count " + std::to_string(n.count);
    }
    std::string operator()(const pelmora::ImageStarted& n) const {
        return "started " + n.path + ' ' + size(n.width, n.height);
    }
    std::string operator()(const pelmora::ImageCompleted& n) const {
        return "completed " + n.path + ' ' + size(n.width, n.height);
    }
    std::string operator()(const pelmora::InputDone& n) const {
        return "done " + pelmora::describe_outcome(n.outcome);
    }
    std::string operator()(const pelmora::RunFinished&) const { return "finished"; }
    static std::string size(int width, int height) {
        return std::to_string(width) + 'x' + std::to_string(height);
    }
};

inline std::vector<std::string> texts_of(const std::vector<pelmora::Notice>& notices) {
    std::vector<std::string> texts;
    for (const pelmora::Notice& notice : notices) texts.push_back(std::visit(NoticeText{}, notice));
    return texts;
}

class RecordingReceiver : public pelmora::NoticeReceiver {
public:
    void post_notice(pelmora::Notice notice) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (std::holds_alternative<pelmora::RunFinished>(notice)) ++finished_;
        notices_.push_back(std::move(notice));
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
    std::vector<pelmora::Notice> notices() {
        std::lock_guard<std::mutex> guard(lock_);
        return notices_;
    }
    // The notices of one kind, in posting order.
    template <class Kind>
    std::vector<Kind> notices_of() {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<Kind> found;
        for (const pelmora::Notice& notice : notices_)
            if (const Kind* kind = std::get_if<Kind>(&notice)) found.push_back(*kind);
        return found;
    }
    // The outcomes the run's notices carried, in posting order.
    std::vector<pelraw::InputOutcome> outcomes() {
        std::vector<pelraw::InputOutcome> found;
        for (const pelmora::InputDone& done : notices_of<pelmora::InputDone>())
            found.push_back(done.outcome);
        return found;
    }
    std::vector<std::string> asked() {
        std::lock_guard<std::mutex> guard(lock_);
        return asked_;
    }
    int answer = 0;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<pelmora::Notice> notices_;
    std::vector<std::string> asked_;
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
