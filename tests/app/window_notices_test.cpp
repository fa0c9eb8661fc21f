// The window's receiver: notices posted on a worker thread reach the window's thread as copies
// of their own, every one of them and in the order they were posted.
#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/window_notices.h"

using namespace pelmora;

namespace {

// Stands for the window: keeps every notice it is handed.
class NoticeSink : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() != RunNoticeEvent::kind()) return QObject::event(event);
        received.push_back(static_cast<RunNoticeEvent*>(event)->notice);
        if (std::holds_alternative<RunFinished>(received.back())) finished = true;
        return true;
    }
    std::vector<Notice> received;
    bool finished = false;
};

// Longer than any fixed buffer, and different for every notice.
std::string path_of(int i) { return "/photos/" + std::to_string(i) + std::string(3000, 'x'); }

}  // namespace

class WindowNoticesTest : public QObject {
    Q_OBJECT
private slots:
    void every_notice_arrives_whole_and_in_order();
    void a_detached_window_gets_none();
};

void WindowNoticesTest::every_notice_arrives_whole_and_in_order() {
    constexpr int kNotices = 500;
    NoticeSink sink;
    WindowNoticeReceiver receiver;
    receiver.attach(&sink);
    std::thread worker([&receiver] {
        receiver.post_notice(InputCount{kNotices});
        for (int i = 0; i < kNotices; ++i) receiver.post_notice(ImageStarted{path_of(i), i, -i});
        receiver.post_notice(RunFinished{});
    });
    // The window's thread handles notices while the worker may still post.
    QTRY_VERIFY(sink.finished);
    worker.join();

    QCOMPARE(sink.received.size(), size_t(kNotices + 2));
    const auto* count = std::get_if<InputCount>(&sink.received.front());
    QVERIFY(count);
    QCOMPARE(count->count, kNotices);
    for (int i = 0; i < kNotices; ++i) {
        const auto* started = std::get_if<ImageStarted>(&sink.received[size_t(i) + 1]);
        QVERIFY2(started, qPrintable(QString::number(i)));
        QVERIFY2(started->path == path_of(i), qPrintable(QString::number(i)));
        QCOMPARE(started->width, i);
        QCOMPARE(started->height, -i);
    }
    QVERIFY(std::holds_alternative<RunFinished>(sink.received.back()));
}

void WindowNoticesTest::a_detached_window_gets_none() {
    NoticeSink sink;
    WindowNoticeReceiver receiver;
    receiver.attach(&sink);
    receiver.post_notice(InputCount{3});
    receiver.attach(nullptr);
    receiver.post_notice(InputCount{4});
    QCoreApplication::sendPostedEvents(&sink);
    QCOMPARE(sink.received.size(), size_t(1));
    QCOMPARE(std::get<InputCount>(sink.received[0]).count, 3);
}

QTEST_GUILESS_MAIN(WindowNoticesTest)
#include "window_notices_test.moc"
