/*
 * Carries the worker's notices and overwrite questions to the window's thread as posted events.
 * ask_overwrite() blocks the worker until answer() or shut_down() wakes it. Every member is read
 * and changed under lock_.
 */
#include "app/window_notices.h"

#include <QCoreApplication>

#include "app/confirm_dialog.h"
#include "engine/report/host.h"

namespace pelmora {

QEvent::Type RunNoticeEvent::kind() {
    // The type is registered on the first call only; the static gives every later event of this
    // class the same type.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type OverwriteQuestionEvent::kind() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void WindowNoticeReceiver::attach(QObject* window) {
    std::lock_guard<std::mutex> guard(lock_);
    window_ = window;
    if (window) shutting_down_ = false;
}

void WindowNoticeReceiver::shut_down() {
    std::lock_guard<std::mutex> guard(lock_);
    shutting_down_ = true;
    answered_.notify_all();
}

void WindowNoticeReceiver::begin_run() {
    std::lock_guard<std::mutex> guard(lock_);
    keep_all_ = false;
}

bool WindowNoticeReceiver::keeping_all() const {
    std::lock_guard<std::mutex> guard(lock_);
    return keep_all_;
}

void WindowNoticeReceiver::post_notice(Notice notice) {
    // Posted under the lock: notices keep the order of the calls, and none is posted to a
    // window that has detached.
    std::lock_guard<std::mutex> guard(lock_);
    if (window_) QCoreApplication::postEvent(window_, new RunNoticeEvent(std::move(notice)));
}

int WindowNoticeReceiver::ask_overwrite(const char* path) {
    // question_lock_ is held through the whole wait, so a second worker's question waits until the
    // first is answered; it is always taken before lock_.
    std::lock_guard<std::mutex> one_question(question_lock_);
    std::unique_lock<std::mutex> guard(lock_);
    if (shutting_down_ || keep_all_ || !window_) return pelraw::kAnswerNo;
    has_answer_ = false;
    QCoreApplication::postEvent(window_, new OverwriteQuestionEvent(QString::fromLocal8Bit(path)));
    // The wait releases lock_ so that answer() and shut_down() can take it; a shutdown without an
    // answer gives kAnswerNo.
    answered_.wait(guard, [this] { return has_answer_ || shutting_down_; });
    if (!has_answer_) return pelraw::kAnswerNo;
    switch (pending_answer_) {
        case kDialogYes: return pelraw::kAnswerYes;
        case kDialogAlways: return pelraw::kAnswerAlways;  // the engine remembers it for the run
        default: return pelraw::kAnswerNo;  // "&No", "No to all", default and cancel keep it
    }
}

void WindowNoticeReceiver::answer(int dialog_result) {
    std::lock_guard<std::mutex> guard(lock_);
    pending_answer_ = dialog_result;
    // Later questions of the run then return kAnswerNo without being posted, until begin_run()
    // clears it.
    if (dialog_result == kDialogNoToAll) keep_all_ = true;
    has_answer_ = true;
    answered_.notify_all();
}

}  // namespace pelmora
