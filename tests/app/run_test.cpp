// Real runs of the engine from the window: a folder of photos, the selected files one after
// another, the overwrite question answered from here, and closing the window mid-run.
#include <QApplication>
#include <QImageReader>
#include <QLabel>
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
#include "engine/host.h"
#include "tests/app/app_test_support.h"

using namespace pelmora;

namespace {

constexpr int kRunTimeoutMs = 60000;  // a safety net for a hung run, not a speed limit

// Three photos and a text file; results are written at width 64.
const char* const kPhotos[] = {"alpha.jpg", "beta.jpg", "gamma.JPG"};

}  // namespace

class RunTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void whole_folder();
    void selected_files_one_after_another();
    void overwrite_question_data();
    void overwrite_question();
    void closing_during_a_run();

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
    window_.reset();
    answering_.stop();
    answering_.disconnect();
    statuses_.clear();
    questions_asked_ = 0;
}

void RunTest::answer_questions_with(int answer) {
    connect(&answering_, &QTimer::timeout, this, [this, answer] {
        auto* dialog = qobject_cast<ConfirmDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        QCOMPARE(dialog->windowTitle(), QString("Confirmation Needed"));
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

    QCOMPARE(window_->panel()->status(), QString("Completed (file processed: 3)"));
    QCOMPARE(statuses_.mid(0, 2), (QStringList{"Initializing...", "Processing..."}));
    for (const char* photo : kPhotos)
        QVERIFY2(statuses_.contains(QString("Processing %1").arg(photo)), photo);
    QTreeWidget* results = window_->panel()->result_list();
    QCOMPARE(results->topLevelItemCount(), 3);
    QStringList rows;
    for (int i = 0; i < 3; ++i)
        rows << results->topLevelItem(i)->text(0) + ' ' + results->topLevelItem(i)->text(1);
    rows.sort();
    QCOMPARE(rows, (QStringList{"alpha_res64.jpg 320 x 240", "beta_res64.jpg 160 x 120",
                                "gamma_res64.jpg 200 x 100"}));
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
    QCOMPARE(results->topLevelItemCount(), 4);
    QCOMPARE(results->topLevelItem(0)->text(0), QString("beta_res64.jpg"));
    QCOMPARE(window_->panel()->status(), QString("Completed (file processed: 1)"));
}

void RunTest::selected_files_one_after_another() {
    FileList* list = window_->folder_view()->list();
    QStringList names;
    for (int row = 0; row < list->file_model()->rowCount(); ++row) {
        const QString name = QFileInfo(list->file_model()->file_path(row)).fileName();
        names << name;
        if (name == "alpha.jpg" || name == "gamma.JPG")
            list->selectionModel()->select(list->file_model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QTRY_COMPARE(window_->panel()->process_button()->text(), QString("Process Selected Files"));
    press_process();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->run_control()->running(), kRunTimeoutMs);

    QCOMPARE(existing_outputs(), (QStringList{"alpha_res64.jpg", "gamma_res64.jpg"}));
    QCOMPARE(statuses_, (QStringList{"Initializing...", "Processing...", "Processing alpha.jpg",
                                     "Processing... file #1", "Processing gamma.JPG",
                                     "Completed (file processed: 2)"}));
    QCOMPARE(window_->panel()->result_list()->topLevelItem(0)->text(0), QString("gamma_res64.jpg"));
}

void RunTest::overwrite_question_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<int>("questions");  // for the two existing outputs
    QTest::newRow("yes") << int(kDialogYes) << true << 2;
    QTest::newRow("always") << int(kDialogAlways) << true << 1;
    QTest::newRow("no") << int(kDialogNo) << false << 2;
    QTest::newRow("cancel") << int(kDialogCancel) << false << 2;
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
    QCOMPARE(window_->panel()->status(), QString("Completed (file processed: %1)").arg(done));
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

QTEST_MAIN(RunTest)
#include "run_test.moc"
