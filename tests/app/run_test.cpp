// Real runs of the engine from the window: a folder of photos, the selected files in one engine
// run, the overwrite question answered from here, and closing the window mid-run.
#include <QApplication>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "app/app_settings.h"
#include "app/confirm_dialog.h"
#include "app/control_panel.h"
#include "app/folder_view.h"
#include "app/main_window.h"
#include "app/run_control.h"
#include "engine/report/host.h"
#include "engine/pelraw/pelraw.h"
#include "tests/app/app_test_support.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using namespace pelmora;

namespace {

constexpr int kRunTimeoutMs = 60000;  // a safety net for a hung run, not a speed limit

// Three photos and a text file; results are written at width 64.
const char* const kPhotos[] = {"alpha.jpg", "beta.jpg", "gamma.JPG"};

// The inputs of an engine call given as files: those after "-R" and the width.
std::vector<std::string> file_inputs(int count, const char* const* vector) {
    for (int i = 0; i + 1 < count; ++i)
        if (std::strcmp(vector[i], "-R") == 0) return {vector + i + 2, vector + count};
    return {};
}

// The real engine, counting its calls and keeping the file inputs of each.
namespace counting_engine {

std::vector<std::vector<std::string>> calls;

int run(int count, const char* const* vector) {
    calls.push_back(file_inputs(count, vector));
    return pelraw::main(count, vector);
}

}  // namespace counting_engine

// An engine stand-in whose inputs finish only when the test lets them, each skipped: the four
// files of the folder in name order, or the files it is given. Like the engine, it asks the
// host before each input whether to stop, and finishes the input in hand.
namespace held_engine {

std::mutex lock;
std::condition_variable changed;
int released = 0;
int given = 0;  // outcomes handed to the host in the last run

void release(int count) {
    std::lock_guard<std::mutex> guard(lock);
    released = count;
    changed.notify_all();
}

int run(int count, const char* const* vector) {
    std::string folder;
    for (int i = 0; i + 1 < count; ++i)
        if (std::strcmp(vector[i], "-L") == 0) folder = vector[i + 1];
    std::vector<std::string> inputs = file_inputs(count, vector);
    if (!folder.empty())
        for (const char* name : {"alpha.jpg", "beta.jpg", "gamma.JPG", "notes.txt"})
            inputs.push_back(folder + '/' + name);
    pelraw::EngineHost& host = pelraw::engine_host();
    given = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < static_cast<int>(inputs.size()); ++i) {
        if (host.stop_requested()) break;
        std::unique_lock<std::mutex> guard(lock);
        while (released <= i && !host.stop_requested() &&
               std::chrono::steady_clock::now() < give_up)
            changed.wait_for(guard, std::chrono::milliseconds(5));
        guard.unlock();
        pelraw::InputOutcome outcome;
        outcome.input = inputs[static_cast<size_t>(i)];
        outcome.reason = "held by the test";
        host.input_outcome(outcome);
        ++given;
    }
    return 0;
}

}  // namespace held_engine

// A stand-in that records its file inputs and, at its start, makes a new file that sorts
// before every other, then gives the list time to show it.
namespace crowding_engine {

std::vector<std::string> inputs;

int run(int count, const char* const* vector) {
    const std::vector<std::string> files = file_inputs(count, vector);
    if (inputs.empty() && !files.empty()) {
        const std::string folder = files[0].substr(0, files[0].rfind('/'));
        app_test::write_text_file(QString::fromStdString(folder + "/0_first.txt"), "new");
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
    for (const std::string& input : files) {
        inputs.push_back(input.substr(input.rfind('/') + 1));
        pelraw::InputOutcome outcome;
        outcome.input = input;
        outcome.reason = "recorded by the test";
        pelraw::engine_host().input_outcome(outcome);
    }
    return 0;
}

}  // namespace crowding_engine

// A stand-in that finds one input of the folder damaged, its picture still written.
namespace damaged_engine {

int run(int count, const char* const* vector) {
    std::string folder;
    for (int i = 0; i + 1 < count; ++i)
        if (std::strcmp(vector[i], "-L") == 0) folder = vector[i + 1];
    pelraw::InputOutcome outcome;
    outcome.input = folder + "/shot.nef";
    outcome.note_written(folder + "/shot.ppm");
    outcome.note_damaged("Unexpected end of file");
    pelraw::engine_host().input_outcome(outcome);
    return 1;
}

}  // namespace damaged_engine

}  // namespace

class RunTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void whole_folder();
    void undecodable_raw_file_says_why();
    void selected_files_in_one_engine_run();
    void selected_files_no_to_all();
    void stop_during_selected_files();
    void overwrite_question_data();
    void overwrite_question();
    void closing_during_a_run();
    void progress_and_stop();
    void progress_total_leaves_out_earlier_outputs_data();
    void progress_total_leaves_out_earlier_outputs();
    void closing_stops_after_the_input_in_flight();
    void closing_during_the_question();
    void closing_the_question_stops_the_run();
    void no_to_all_lasts_one_run();
    void selected_files_while_the_list_grows();
    void damaged_input();
    void raw_files_data();
    void raw_files();
    void subfolder_files_named_from_the_run_folder();
    void missing_output_folder_data();
    void missing_output_folder();

private:
    // Answers every overwrite question as a user would, while the window keeps running.
    void answer_questions_with(int answer);
    std::unique_ptr<MainWindow> open_window();
    void press_process();
    QString output(const QString& photo) const;
    QStringList existing_outputs() const;

    std::unique_ptr<QTemporaryDir> dir_;
    QString folder_;
    std::unique_ptr<MainWindow> window_;
    QStringList statuses_;
    QTimer answering_;
    int questions_asked_ = 0;
};

void RunTest::init() {
    pelraw::forget_overwrite_always();
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    folder_ = dir_->path() + "/photos";
    QVERIFY(QDir().mkpath(folder_));
    app_test::write_sample_photo(folder_ + "/alpha.jpg", 320, 240);
    app_test::write_sample_photo(folder_ + "/beta.jpg", 160, 120);
    app_test::write_sample_photo(folder_ + "/gamma.JPG", 200, 100);
    app_test::write_text_file(folder_ + "/notes.txt", "not a photo");
    app_test::use_settings_in(dir_->path());
    settings().output_resolution_x = 64;  // the custom width
    window_ = open_window();
}

void RunTest::cleanup() {
    held_engine::release(100);
    window_.reset();
    set_engine_entry(nullptr);
    held_engine::release(0);
    answering_.stop();
    answering_.disconnect();
    statuses_.clear();
    questions_asked_ = 0;
}

void RunTest::answer_questions_with(int answer) {
    connect(&answering_, &QTimer::timeout, this, [this, answer] {
        ConfirmDialog* dialog = window_->open_question();
        if (!dialog || !dialog->isVisible()) return;
        QCOMPARE(dialog->windowTitle(), QString("Confirmation Needed"));
        // The window takes no other input meanwhile, but no modal window blocks it: the
        // system would refuse to close it then.
        QVERIFY(!window_->panel()->isEnabled());
        QVERIFY(!window_->folder_view()->isEnabled());
        QVERIFY(!QGuiApplication::modalWindow());
        QVERIFY(!(dialog->windowFlags() &
                  (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(dialog->findChildren<QPushButton*>().size(), 4);
        QCOMPARE(dialog->findChild<QLabel*>("question")->text(),
                 QString("WARNING: File already exists, do you want to overwrite it?"));
        QVERIFY(dialog->findChild<QLabel*>("path")->text().startsWith(folder_));
        ++questions_asked_;
        dialog->answer(answer);
    });
    answering_.start(10);
}

std::unique_ptr<MainWindow> RunTest::open_window() {
    WindowOptions options;
    options.home = dir_->path();
    auto window = std::make_unique<MainWindow>(options);
    window->folder_view()->tree()->select_this_folder(folder_);
    connect(window->panel(), &ControlPanel::status_changed, this,
            [this](const QString& text) { statuses_ << text; });
    return window;
}

void RunTest::press_process() {
    QTest::mouseClick(window_->panel()->process_button(), Qt::LeftButton);
}

QString RunTest::output(const QString& photo) const {
    return folder_ + '/' + photo.left(photo.size() - 4) + "_res64.jpg";
}

QStringList RunTest::existing_outputs() const {
    return QDir(folder_).entryList({"*_res*"}, QDir::Files, QDir::Name);
}

void RunTest::whole_folder() {
    press_process();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->run_control()->running(), kRunTimeoutMs);

    QCOMPARE(window_->panel()->status(), QString("Completed: 3 written, 0 kept, 1 skipped"));
    QCOMPARE(statuses_.mid(0, 2), (QStringList{"Initializing...", "Processing..."}));
    for (const char* photo : kPhotos)
        QVERIFY2(statuses_.contains(QString("Processing %1").arg(photo)), photo);
    QCOMPARE(window_->panel()->progress_bar()->text(), QString("4 of 4"));
    QVERIFY(!window_->panel()->elapsed_label()->text().isEmpty());
    // A heading for the run, and under it a row for every input, named by the source: written
    // ones with the source's size and the output, the rest with the reason.
    QTreeWidget* results = window_->panel()->result_list();
    QCOMPARE(results->topLevelItemCount(), 1);
    const QString heading = results->topLevelItem(0)->text(0);
    QVERIFY2(QRegularExpression("^Run at \\d\\d:\\d\\d:\\d\\d: ").match(heading).hasMatch(),
             qPrintable(heading));
    QCOMPARE(heading.mid(17),
             QString("width 64, quality 90, sRGB, raw files: Decode, saved beside the photos"));
    auto newest_rows = [results] {
        QStringList rows;
        const QTreeWidgetItem* run = results->topLevelItem(0);
        for (int i = 0; i < run->childCount(); ++i) {
            const QTreeWidgetItem* row = run->child(i);
            rows << row->text(0) + '|' + row->text(1) + '|' + row->text(2) + '|' + row->text(3);
        }
        rows.sort();
        return rows;
    };
    QCOMPARE(newest_rows(), (QStringList{"alpha.jpg|320 x 240|written|alpha_res64.jpg",
                                         "beta.jpg|160 x 120|written|beta_res64.jpg",
                                         "gamma.JPG|200 x 100|written|gamma_res64.jpg",
                                         "notes.txt||skipped: not a JPEG|"}));
    // The outputs show in the list without choosing the folder again.
    FileListModel* files = window_->folder_view()->list()->file_model();
    QTRY_COMPARE(files->rowCount(), 7);
    QVERIFY(files->row_of("beta_res64.jpg") >= 0);
    for (const char* photo : kPhotos) {
        QImageReader reader(output(photo));
        QCOMPARE(reader.size().width(), 64);
    }

    // A second run keeps the rows of the first, newest on top.
    window_->folder_view()->list()->selectionModel()->clearSelection();
    QFile::remove(output("beta.jpg"));
    answer_questions_with(kDialogNo);  // alpha and gamma exist: asked twice
    press_process();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->run_control()->running(), kRunTimeoutMs);
    QCOMPARE(questions_asked_, 2);
    QCOMPARE(results->topLevelItemCount(), 2);
    QCOMPARE(results->topLevelItem(1)->childCount(), 4);
    QCOMPARE(
        newest_rows(),
        (QStringList{"alpha.jpg||kept|alpha_res64.jpg", "beta.jpg|160 x 120|written|beta_res64.jpg",
                     "gamma.JPG||kept|gamma_res64.jpg", "notes.txt||skipped: not a JPEG|"}));
    QCOMPARE(window_->panel()->status(), QString("Completed: 1 written, 2 kept, 1 skipped"));
}

// A camera raw file whose data no loader reads (VC-5, as GoPro's GPR) is a failed row that
// names the reason, not "not a JPEG".
void RunTest::undecodable_raw_file_says_why() {
    app_test::write_dark_corner_raw(folder_ + "/GOPR1.GPR", 64, 32, 1, QSize(), 9);
    press_process();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->run_control()->running(), kRunTimeoutMs);
    QCOMPARE(window_->panel()->status(), QString("Completed: 3 written, 0 kept, 2 skipped"));
    const QTreeWidgetItem* run = window_->panel()->result_list()->topLevelItem(0);
    QStringList rows;
    for (int i = 0; i < run->childCount(); ++i)
        if (run->child(i)->text(0) == "GOPR1.GPR") rows << run->child(i)->text(2);
    QCOMPARE(rows,
             QStringList{"skipped: cannot decode: DNG compression 9 (VC-5) is not supported"});
}

void RunTest::selected_files_in_one_engine_run() {
    set_engine_entry(&counting_engine::run);
    counting_engine::calls.clear();
    FileList* list = window_->folder_view()->list();
    QCOMPARE(list->select_names({"alpha.jpg", "gamma.JPG", "notes.txt"}), 3);
    QTRY_COMPARE(window_->panel()->process_button()->text(), QString("Process Selected Files"));
    press_process();
    QCOMPARE(window_->panel()->progress_bar()->text(), QString("0 of 3"));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->run_control()->running(), kRunTimeoutMs);

    const std::vector<std::vector<std::string>> calls{{(folder_ + "/alpha.jpg").toStdString(),
                                                       (folder_ + "/gamma.JPG").toStdString(),
                                                       (folder_ + "/notes.txt").toStdString()}};
    QCOMPARE(counting_engine::calls, calls);
    QCOMPARE(existing_outputs(), (QStringList{"alpha_res64.jpg", "gamma_res64.jpg"}));
    QCOMPARE(statuses_,
             (QStringList{"Initializing...", "Processing...", "Processing alpha.jpg",
                          "Processing gamma.JPG", "Completed: 2 written, 0 kept, 1 skipped"}));
    QCOMPARE(window_->panel()->progress_bar()->text(), QString("3 of 3"));
    QTreeWidget* results = window_->panel()->result_list();
    QCOMPARE(results->topLevelItemCount(), 1);
    const QTreeWidgetItem* run = results->topLevelItem(0);
    QCOMPARE(run->childCount(), 3);
    QStringList rows;
    for (int i = 0; i < 3; ++i) rows << run->child(i)->text(0) + '|' + run->child(i)->text(2);
    rows.sort();
    QCOMPARE(rows, (QStringList{"alpha.jpg|written", "gamma.JPG|written",
                                "notes.txt|skipped: not a JPEG"}));
    QCOMPARE(window_->run_control()->outcomes().size(), size_t(3));
}

void RunTest::selected_files_no_to_all() {
    for (const char* photo : kPhotos) app_test::write_text_file(output(photo), "older result");
    QCOMPARE(window_->folder_view()->list()->select_names({"alpha.jpg", "beta.jpg", "gamma.JPG"}),
             3);
    QTRY_COMPARE(window_->panel()->process_button()->text(), QString("Process Selected Files"));
    answer_questions_with(kDialogNoToAll);
    press_process();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->run_control()->running(), kRunTimeoutMs);
    // One answer covers the whole selection.
    QCOMPARE(questions_asked_, 1);
    for (const char* photo : kPhotos) {
        QFile file(output(photo));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("older result"));
    }
    QCOMPARE(window_->panel()->progress_bar()->text(), QString("3 of 3"));
    // Nothing written: the warning stays, and says what became of the files.
    QCOMPARE(window_->panel()->status(),
             QString("WARNING: Completed without any file processed: 3 kept, 0 skipped"));
}

void RunTest::stop_during_selected_files() {
    set_engine_entry(&held_engine::run);
    ControlPanel* panel = window_->panel();
    QCOMPARE(window_->folder_view()->list()->select_names({"alpha.jpg", "beta.jpg", "gamma.JPG"}),
             3);
    QTRY_COMPARE(panel->process_button()->text(), QString("Process Selected Files"));
    press_process();
    QCOMPARE(panel->progress_bar()->text(), QString("0 of 3"));
    held_engine::release(1);
    QTRY_COMPARE(panel->progress_bar()->text(), QString("1 of 3"));
    // The second file is in hand: it finishes, the third never starts, and no other engine
    // run follows for it.
    QTest::mouseClick(panel->stop_button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->run_control()->running(), kRunTimeoutMs);
    QCOMPARE(panel->progress_bar()->text(), QString("2 of 3"));
    QCOMPARE(panel->status(), QString("Stopped: 0 written, 0 kept, 2 skipped, 1 not processed"));
    const std::vector<pelraw::InputOutcome> outcomes = window_->run_control()->outcomes();
    QCOMPARE(outcomes.size(), size_t(2));
    QCOMPARE(QString::fromStdString(outcomes[1].input), folder_ + "/beta.jpg");
    QTest::qWait(100);
    QVERIFY(!window_->run_control()->running());
    QCOMPARE(held_engine::given, 2);
    QCOMPARE(window_->run_control()->outcomes().size(), size_t(2));
}

void RunTest::overwrite_question_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<int>("questions");  // for the two existing outputs
    QTest::newRow("yes") << int(kDialogYes) << true << 2;
    QTest::newRow("always") << int(kDialogAlways) << true << 1;
    QTest::newRow("no") << int(kDialogNo) << false << 2;
    QTest::newRow("cancel") << int(kDialogCancel) << false << 2;
    QTest::newRow("no to all") << int(kDialogNoToAll) << false << 1;
}

void RunTest::overwrite_question() {
    QFETCH(int, answer);
    QFETCH(bool, replaced);
    QFETCH(int, questions);
    for (const char* photo : {"alpha.jpg", "beta.jpg"})
        app_test::write_text_file(output(photo), "older result");

    answer_questions_with(answer);
    press_process();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->run_control()->running(), kRunTimeoutMs);

    QCOMPARE(questions_asked_, questions);
    for (const char* photo : {"alpha.jpg", "beta.jpg"}) {
        QFile file(output(photo));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll() != "older result", replaced);
    }
    QVERIFY(QFile::exists(output("gamma.JPG")));  // never existed: no question
    const int done = replaced ? 3 : 1;
    QCOMPARE(window_->panel()->status(),
             QString("Completed: %1 written, %2 kept, 1 skipped").arg(done).arg(3 - done));
}

void RunTest::closing_during_a_run() {
    for (int i = 0; i < 12; ++i)
        app_test::write_sample_photo(folder_ + QString("/extra%1.jpg").arg(i), 640, 480);
    window_->show();
    press_process();
    QTRY_VERIFY_WITH_TIMEOUT(statuses_.size() >= 3, kRunTimeoutMs);  // a file has started
    window_->close();
    window_.reset();  // waits for the worker; must not hang, crash or leave a broken file

    for (const QString& name : existing_outputs()) {
        QImageReader reader(folder_ + '/' + name);
        QVERIFY2(reader.canRead() && !reader.read().isNull(), qPrintable(name));
    }
}

void RunTest::progress_and_stop() {
    set_engine_entry(&held_engine::run);
    ControlPanel* panel = window_->panel();
    press_process();
    QTRY_COMPARE(panel->progress_bar()->text(), QString("0 of 4"));  // once the worker listed
    QVERIFY(panel->stop_button()->isEnabled());
    QVERIFY(!panel->process_button()->isEnabled());
    QCOMPARE(panel->elapsed_label()->text(), QString("0:00"));
    held_engine::release(1);
    QTRY_COMPARE(panel->progress_bar()->text(), QString("1 of 4"));
    const QTreeWidgetItem* run = panel->result_list()->topLevelItem(0);
    QCOMPARE(run->child(0)->text(0), QString("alpha.jpg"));
    QCOMPARE(run->child(0)->text(2), QString("skipped: held by the test"));

    // Stop while the second input is in flight: it finishes, no other one starts. Its started
    // notice, posted before Stop and handled after it, does not hide that the run is stopping.
    pelmora::upstream_img_started_message((folder_ + "/beta.jpg").toLocal8Bit().constData(), 160,
                                          120);
    QTest::mouseClick(panel->stop_button(), Qt::LeftButton);
    QCOMPARE(panel->status(), QString(kStatusStopping));
    QVERIFY(!panel->stop_button()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!window_->run_control()->running(), kRunTimeoutMs);
    QCOMPARE(window_->run_control()->inputs_done(), 2);
    QCOMPARE(panel->progress_bar()->text(), QString("2 of 4"));
    QCOMPARE(
        statuses_.mid(statuses_.lastIndexOf(kStatusStopping)),
        (QStringList{kStatusStopping, "Stopped: 0 written, 0 kept, 2 skipped, 2 not processed"}));
    QVERIFY(panel->process_button()->isEnabled());
    QCOMPARE(held_engine::given, 2);
    QCOMPARE(window_->run_control()->outcomes().size(), size_t(2));
}

void RunTest::progress_total_leaves_out_earlier_outputs_data() {
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<int>("total");
    QTest::newRow("outputs of an earlier run")
        << QStringList{"alpha_res64.jpg", "beta_res1200.jpg", "gamma_tn160.jpg"} << 4;
    QTest::newRow("names the engine does not write")
        << QStringList{"trip_res.jpg", "alpha_res64.JPG", "beta_res64.jpeg"} << 7;
}

void RunTest::progress_total_leaves_out_earlier_outputs() {
    QFETCH(QStringList, added);
    QFETCH(int, total);
    for (const QString& name : added) app_test::write_text_file(folder_ + '/' + name, "x");
    set_engine_entry(&held_engine::run);
    press_process();
    QTRY_COMPARE(window_->run_control()->inputs_total(), total);
    QCOMPARE(window_->panel()->progress_bar()->text(),
             QString("0 of %1").arg(window_->run_control()->inputs_total()));
    held_engine::release(100);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->run_control()->running(), kRunTimeoutMs);
}

void RunTest::closing_stops_after_the_input_in_flight() {
    set_engine_entry(&held_engine::run);
    window_->show();
    press_process();
    held_engine::release(1);
    QTRY_COMPARE(window_->run_control()->inputs_done(), 1);
    window_->close();
    window_.reset();  // returns once the input in flight is done, without any release
    QCOMPARE(held_engine::given, 2);
}

void RunTest::closing_during_the_question() {
    // Every photo has an output already: the first one met asks.
    QStringList photos{"alpha.jpg", "beta.jpg", "gamma.JPG"};
    for (int i = 0; i < 9; ++i) {
        photos << QString("extra%1.jpg").arg(i);
        app_test::write_sample_photo(folder_ + '/' + photos.last(), 64, 48);
    }
    for (const QString& photo : photos) app_test::write_text_file(output(photo), "older result");
    window_->show();
    // The question runs its own event loop: close from a timer, as the window manager would.
    bool closed_on_question = false;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        if (!window_->open_question()) return;
        closer.stop();
        closed_on_question = true;
        QVERIFY(!QGuiApplication::modalWindow());  // nothing keeps the close from the window
        window_->close();
    });
    closer.start(10);
    press_process();
    QTRY_VERIFY_WITH_TIMEOUT(closed_on_question && !window_->run_control()->running(),
                             kRunTimeoutMs);
    QVERIFY(!window_->open_question());
    // The run ended with the questioned photo: the text file may have come before it.
    const std::vector<pelraw::InputOutcome> outcomes = window_->run_control()->outcomes();
    window_.reset();
    for (const QString& photo : photos) {
        QFile file(output(photo));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("older result"));
    }
    QVERIFY(!outcomes.empty() && outcomes.size() <= 2);
    QVERIFY(outcomes.back().kind == pelraw::OutcomeKind::kept);
}

void RunTest::closing_the_question_stops_the_run() {
    for (const char* photo : kPhotos) app_test::write_text_file(output(photo), "older result");
    window_->show();
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        if (!window_->open_question()) return;
        closer.stop();
        ++questions_asked_;
        window_->open_question()->close();  // its frame's close button
    });
    closer.start(10);
    press_process();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->run_control()->running(), kRunTimeoutMs);
    // That file is kept and no other one is asked about: the run ended there.
    QCOMPARE(questions_asked_, 1);
    QVERIFY(window_->panel()->status().startsWith("Stopped"));
    QVERIFY(window_->panel()->isEnabled());
    for (const char* photo : kPhotos) {
        QFile file(output(photo));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("older result"));
    }
}

// A damaged input has its row with the damage found; it is not counted as skipped.
void RunTest::damaged_input() {
    set_engine_entry(&damaged_engine::run);
    press_process();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->run_control()->running(), kRunTimeoutMs);
    QTreeWidget* results = window_->panel()->result_list();
    QCOMPARE(results->topLevelItemCount(), 1);
    const QTreeWidgetItem* run = results->topLevelItem(0);
    QCOMPARE(run->childCount(), 1);
    QCOMPARE(run->child(0)->text(0), QString("shot.nef"));
    QCOMPARE(run->child(0)->text(2), QString("damaged: Unexpected end of file"));
    QCOMPARE(window_->run_control()->skipped_count(), 0);
    QCOMPARE(window_->run_control()->damaged_count(), 1);
    QVERIFY(window_->panel()->status().endsWith(", 1 damaged"));
}

void RunTest::no_to_all_lasts_one_run() {
    for (const char* photo : {"alpha.jpg", "beta.jpg"})
        app_test::write_text_file(output(photo), "older result");
    answer_questions_with(kDialogNoToAll);
    press_process();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->run_control()->running(), kRunTimeoutMs);
    QCOMPARE(questions_asked_, 1);
    answering_.disconnect();
    answer_questions_with(kDialogNo);  // the next run asks again
    press_process();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->run_control()->running(), kRunTimeoutMs);
    QCOMPARE(questions_asked_, 1 + 3);  // gamma's output exists now too
}

void RunTest::selected_files_while_the_list_grows() {
    set_engine_entry(&crowding_engine::run);
    crowding_engine::inputs.clear();
    FileList* list = window_->folder_view()->list();
    QCOMPARE(list->select_names({"beta.jpg", "gamma.JPG"}), 2);
    QTRY_COMPARE(window_->panel()->process_button()->text(), QString("Process Selected Files"));
    press_process();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->run_control()->running(), kRunTimeoutMs);
    // A row that appeared above them during the run does not make a file run twice.
    QCOMPARE(crowding_engine::inputs, (std::vector<std::string>{"beta.jpg", "gamma.JPG"}));
    QVERIFY(list->file_model()->row_of("0_first.txt") == 0);
    QCOMPARE(window_->panel()->status(),
             QString("WARNING: Completed without any file processed: 0 kept, 2 skipped"));
}

// A folder run makes resized JPEGs of camera raw files as the choice says: decoded (the row
// naming what rendered its colours: this DNG has no matrix), from the camera's preview when
// it is wide enough, or not at all.
void RunTest::raw_files_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("status");
    QTest::newRow("decode") << QString(kRawDecode)
                            << "shot.dng|96 x 64|written: decoded, generic colours|shot_res64.jpg"
                            << "Completed: 4 written, 0 kept, 1 skipped";
    QTest::newRow("preview") << QString(kRawPreview)
                             << "shot.dng|96 x 64|written: camera preview|shot_res64.jpg"
                             << "Completed: 4 written, 0 kept, 1 skipped";
    QTest::newRow("skip") << QString(kRawSkip)
                          << "shot.dng||skipped: camera raw file, identified only|"
                          << "Completed: 3 written, 0 kept, 2 skipped";
}

void RunTest::raw_files() {
    QFETCH(QString, choice);
    QFETCH(QString, row);
    QFETCH(QString, status);
    app_test::write_dark_corner_raw(folder_ + "/shot.dng", 96, 64, 1, QSize(80, 52));
    settings().camera_raw_files = choice;
    window_.reset();  // the panel reads the choice when it is made
    window_ = open_window();
    press_process();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->run_control()->running(), kRunTimeoutMs);
    QCOMPARE(window_->panel()->status(), status);
    QStringList rows;
    const QTreeWidgetItem* run = window_->panel()->result_list()->topLevelItem(0);
    for (int i = 0; i < run->childCount(); ++i) {
        const QTreeWidgetItem* item = run->child(i);
        rows << item->text(0) + '|' + item->text(1) + '|' + item->text(2) + '|' + item->text(3);
    }
    QVERIFY2(rows.contains(row), qPrintable(rows.join('\n')));
    const bool made = choice != kRawSkip;
    QCOMPARE(QFile::exists(folder_ + "/shot_res64.jpg"), made);
    if (made) QCOMPARE(QImageReader(folder_ + "/shot_res64.jpg").size(), QSize(64, 42));
}

// With "Include subfolders", a subfolder's files are named from the run's folder.
void RunTest::subfolder_files_named_from_the_run_folder() {
    QVERIFY(QDir(folder_).mkdir("sub"));
    app_test::write_sample_photo(folder_ + "/sub/delta.jpg", 120, 90);
    settings().include_subfolders = true;
    window_.reset();  // the panel reads the choice when it is made
    window_ = open_window();
    press_process();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->run_control()->running(), kRunTimeoutMs);
    QStringList rows;
    const QTreeWidgetItem* run = window_->panel()->result_list()->topLevelItem(0);
    for (int i = 0; i < run->childCount(); ++i) {
        const QTreeWidgetItem* item = run->child(i);
        rows << item->text(0) + '|' + item->text(1) + '|' + item->text(2) + '|' + item->text(3);
    }
    rows.sort();
    QCOMPARE(rows, (QStringList{"alpha.jpg|320 x 240|written|alpha_res64.jpg",
                                "beta.jpg|160 x 120|written|beta_res64.jpg",
                                "gamma.JPG|200 x 100|written|gamma_res64.jpg",
                                "notes.txt||skipped: not a JPEG|",
                                "sub/delta.jpg|120 x 90|written|delta_res64.jpg"}));
}

// "Save to:" names a folder that does not exist: "Process" asks before anything starts;
// "Create" makes it with its parents and runs into it, "Cancel" leaves it missing and runs
// nothing.
void RunTest::missing_output_folder_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("created");
    QTest::newRow("create") << "Create" << true;
    QTest::newRow("cancel") << "Cancel" << false;
}

void RunTest::missing_output_folder() {
    QFETCH(QString, answer);
    QFETCH(bool, created);
    const QString out = dir_->path() + "/outputs/trip";
    window_->panel()->output_folder_edit()->setText(out);
    QString asked;
    connect(&answering_, &QTimer::timeout, this, [&] {
        auto* box = window_->findChild<QMessageBox*>("create_folder");
        if (!box || !box->isVisible() || !asked.isEmpty()) return;
        asked = box->text();
        QVERIFY(!window_->run_control()->running());  // nothing starts before the answer
        for (QAbstractButton* button : box->buttons())
            if (button->text().remove('&') == answer) button->click();
    });
    answering_.start(10);
    press_process();
    QCOMPARE(asked, "The folder " + out + " does not exist. Create it?");
    QCOMPARE(QFileInfo(out).isDir(), created);
    if (!created) {
        QVERIFY(!window_->run_control()->running());
        QVERIFY(!window_->run_control()->job());
        QVERIFY(statuses_.isEmpty());
        QCOMPARE(window_->panel()->result_list()->topLevelItemCount(), 0);
        QVERIFY(!QFileInfo::exists(dir_->path() + "/outputs"));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window_->run_control()->running(), kRunTimeoutMs);
    QCOMPARE(window_->panel()->status(), QString("Completed: 3 written, 0 kept, 1 skipped"));
    QCOMPARE(QDir(out).entryList({"*_res64.jpg"}, QDir::Files, QDir::Name),
             (QStringList{"alpha_res64.jpg", "beta_res64.jpg", "gamma_res64.jpg"}));
    QVERIFY(existing_outputs().isEmpty());  // none beside the photos
}

QTEST_MAIN(RunTest)
#include "run_test.moc"
