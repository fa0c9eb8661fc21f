#include "app/worker/worker_host.h"

#include "support/elog/elog.h"

namespace pelmora {

namespace {

constexpr const char* kStreamNames[] = {"out", "err"};

}  // namespace

void WorkerEngineHost::upstream_img_started_message(const char* path, int width, int height) {
    pelmora::upstream_img_started_message(path, width, height);
}

void WorkerEngineHost::upstream_img_completed_message(const char* path, int width, int height) {
    pelmora::upstream_img_completed_message(path, width, height);
}

int WorkerEngineHost::ask_overwrite(const char* path) {
    NoticeReceiver* r = notice_receiver();
    if (!r || job_.stop_requested) return pelraw::kAnswerNo;
    return r->ask_overwrite(path);
}

void WorkerEngineHost::input_outcome(const pelraw::InputOutcome& outcome) {
    const int count = static_cast<int>(add_input_outcome(outcome));
    log_format("[outcome] %s\n", 0, 1, describe_outcome(outcome).c_str());
    post_notice(kNoticeOutcome, count);
}

void WorkerEngineHost::engine_message(pelraw::MessageStream stream, const char* input,
                                      const char* text) {
    int s = stream == pelraw::MessageStream::out ? 0 : 1;
    // Held while logging too, so that lines of both streams reach the log in the order they
    // were finished.
    std::lock_guard<std::mutex> guard(lock_);
    if (partial_[s].empty()) partial_input_[s] = input;
    for (const char* p = text; *p; p++) {
        if (*p != '\n') {
            partial_[s] += *p;
            continue;
        }
        log_message_line(s, partial_[s]);
        partial_[s].clear();
        partial_input_[s] = input;
    }
}

WorkerEngineHost::~WorkerEngineHost() {
    std::lock_guard<std::mutex> guard(lock_);
    for (int s = 0; s < 2; s++)
        if (!partial_[s].empty()) log_message_line(s, partial_[s]);
}

void WorkerEngineHost::log_message_line(int stream, const std::string& line) {
    const std::string& input = partial_input_[stream];
    log_format("[pelraw %s] %s%s%s\n", 0, 1, kStreamNames[stream], input.c_str(),
               input.empty() ? "" : ": ", line.c_str());
}

}  // namespace pelmora
