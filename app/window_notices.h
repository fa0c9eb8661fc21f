// The worker's notices and overwrite questions, carried to the window's thread as posted events.
#pragma once

#include <QEvent>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "app/worker/application_object.h"

namespace pelmora {

// A run notice, carried by value: the window's thread reads its own copy. Events posted to
// one window arrive in the order they were posted.
class RunNoticeEvent : public QEvent {
public:
    static QEvent::Type kind();
    explicit RunNoticeEvent(Notice notice) : QEvent(kind()), notice(std::move(notice)) {}
    const Notice notice;
};

// Asks the window to put the overwrite question on screen and answer it.
class OverwriteQuestionEvent : public QEvent {
public:
    static QEvent::Type kind();
    explicit OverwriteQuestionEvent(QString path) : QEvent(kind()), path(std::move(path)) {}
    const QString path;
};

// Posts the worker's notices to the window and waits for its answers. Outlives every job: the
// window detaches itself before it goes, and shut_down() releases a worker waiting for an answer.
class WindowNoticeReceiver : public NoticeReceiver {
public:
    void attach(QObject* window);
    void shut_down();  // from now on questions are answered "keep the file"
    // A new run: "No to all" of the last one no longer holds.
    void begin_run();
    bool keeping_all() const;

    void post_notice(Notice notice) override;
    int ask_overwrite(const char* path) override;

    // The window's answer to the question on screen (a ConfirmDialog id).
    void answer(int dialog_result);

private:
    std::mutex question_lock_;  // one question on screen at a time
    mutable std::mutex lock_;
    std::condition_variable answered_;
    QObject* window_ = nullptr;
    bool shutting_down_ = false;
    int pending_answer_ = 0;
    bool has_answer_ = false;
    bool keep_all_ = false;  // "No to all" was chosen in this run
};

}  // namespace pelmora
