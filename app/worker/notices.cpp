#include "app/worker/notices.h"

#include <cstdio>
#include <mutex>

#include "support/elog/elog.h"

namespace pelmora {

NoticeRing started_ring;
NoticeRing completed_ring;
std::atomic<int> processed_count{0};

namespace {

std::atomic<NoticeReceiver*> receiver{nullptr};

std::mutex outcomes_lock;
std::vector<pelraw::InputOutcome> outcomes;  // of the current run

// Writes the entry, posts it, then advances the index (after 99 it wraps to 0).
void record_notice(NoticeRing& ring, int notice_id, const char* path, int width, int height) {
    int index = ring.write_index.load();
    ImageNotice& entry = ring.entries[index];
    std::snprintf(entry.path, sizeof entry.path, "%s", path ? path : "");
    entry.width = width;
    entry.height = height;
    post_notice(notice_id, index);
    ring.write_index = (index + 1) % kNoticeRingSize;
}

}  // namespace

void set_notice_receiver(NoticeReceiver* r) { receiver = r; }

NoticeReceiver* notice_receiver() { return receiver.load(); }

void post_notice(int notice_id, int index) {
    if (NoticeReceiver* r = receiver.load()) r->post_notice(notice_id, index);
}

void upstream_img_started_message(const char* path, int width, int height) {
    record_notice(started_ring, kNoticeStarted, path, width, height);
    log_line("upstream_img_started_message, posted message\n", 0, 0);
}

void upstream_img_completed_message(const char* path, int width, int height) {
    record_notice(completed_ring, kNoticeCompleted, path, width, height);
    ++processed_count;
    log_line("upstream_img_completed_message, posted message\n", 0, 0);
}

std::vector<pelraw::InputOutcome> input_outcomes(size_t first) {
    std::lock_guard<std::mutex> guard(outcomes_lock);
    if (first >= outcomes.size()) return {};
    return {outcomes.begin() + static_cast<std::ptrdiff_t>(first), outcomes.end()};
}

size_t input_outcome_count() {
    std::lock_guard<std::mutex> guard(outcomes_lock);
    return outcomes.size();
}

void clear_input_outcomes() {
    std::lock_guard<std::mutex> guard(outcomes_lock);
    outcomes.clear();
}

size_t add_input_outcome(const pelraw::InputOutcome& outcome) {
    std::lock_guard<std::mutex> guard(outcomes_lock);
    outcomes.push_back(outcome);
    return outcomes.size();
}

std::string describe_outcome(const pelraw::InputOutcome& outcome) {
    std::string text = outcome.input + ": ";
    switch (outcome.kind) {
        case pelraw::OutcomeKind::written:
            text += "written";
            if (!outcome.reason.empty()) text += " (" + outcome.reason + ")";
            for (size_t i = 0; i < outcome.outputs.size(); i++)
                text += (i ? ", " : " ") + outcome.outputs[i];
            break;
        case pelraw::OutcomeKind::kept:
            text += "kept " + (outcome.outputs.empty() ? std::string() : outcome.outputs[0]);
            break;
        case pelraw::OutcomeKind::skipped: text += "skipped: " + outcome.reason; break;
        case pelraw::OutcomeKind::damaged:
            text += "damaged: " + outcome.reason;
            for (size_t i = 0; i < outcome.outputs.size(); i++)
                text += (i ? ", " : "; written ") + outcome.outputs[i];
            break;
    }
    return text;
}

}  // namespace pelmora
