/*
 * Passes each engine callback on to the shared notice functions, the installed receiver or the
 * job's message lines.
 */
#include "app/worker/worker_host.h"

#include "support/elog/elog.h"

namespace pelmora {

void WorkerEngineHost::upstream_img_started_message(const char* path, int width, int height) {
    pelmora::upstream_img_started_message(path, width, height);
}

void WorkerEngineHost::upstream_img_completed_message(const char* path, int width, int height) {
    pelmora::upstream_img_completed_message(path, width, height);
}

int WorkerEngineHost::ask_overwrite(const char* path) {
    NoticeReceiver* r = notice_receiver();
    // The stop flag is read at each question, so once a stop is requested every later existing
    // output is kept without a prompt.
    if (!r || job_.stop_requested) return pelraw::kAnswerNo;
    return r->ask_overwrite(path);
}

void WorkerEngineHost::input_outcome(const pelraw::InputOutcome& outcome) {
    log_format("[outcome] %s\n", 0, 1, describe_outcome(outcome).c_str());
    post_notice(InputDone{outcome});
}

void WorkerEngineHost::engine_message(pelraw::MessageStream stream, const char* input,
                                      const char* text) {
    lines_.add(stream, input, text);
}

}  // namespace pelmora
