/*
 * Keeps one process-wide receiver pointer and forwards the worker's notices to it by value; the
 * two image notices and the one-line outcome text are built here.
 */
#include "app/worker/notices.h"

#include <atomic>
#include <utility>

#include "support/elog/elog.h"

namespace pelmora {

namespace {

std::atomic<NoticeReceiver*> receiver{nullptr};

}  // namespace

void set_notice_receiver(NoticeReceiver* r) { receiver = r; }

NoticeReceiver* notice_receiver() { return receiver.load(); }

void post_notice(Notice notice) {
    // The pointer is loaded once, so a receiver uninstalled meanwhile is either called or skipped,
    // never tested and then read again as null.
    if (NoticeReceiver* r = receiver.load()) r->post_notice(std::move(notice));
}

void upstream_img_started_message(const char* path, int width, int height) {
    // A null path becomes an empty string, because a std::string cannot be built from null.
    post_notice(ImageStarted{path ? path : "", width, height});
    log_line("upstream_img_started_message, posted message\n", 0, 0);
}

void upstream_img_completed_message(const char* path, int width, int height) {
    post_notice(ImageCompleted{path ? path : "", width, height});
    log_line("upstream_img_completed_message, posted message\n", 0, 0);
}

std::string describe_outcome(const pelraw::InputOutcome& outcome) {
    std::string text = outcome.input + ": ";
    switch (outcome.kind) {
        case pelraw::OutcomeKind::written:
            text += "written";
            if (!outcome.reason.empty()) text += " (" + outcome.reason + ")";
            // The first name follows a space and later ones a comma, so outputs a.jpg and b.jpg
            // give "x: written a.jpg, b.jpg".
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
