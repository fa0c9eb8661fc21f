// The "Process" request: the job it builds from the panel and the file list, the settings it
// saves, and one engine run at a time.
#include <QCheckBox>
#include <QComboBox>
#include <QToolButton>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/app_settings.h"
#include "app/control_panel.h"
#include "app/folder_view.h"
#include "app/main_window.h"
#include "app/run_control.h"
#include "tests/app/app_test_support.h"

using namespace pelmora;

// Drives a MainWindow through its panel, folder view and RunControl, then reads back the engine
// arguments of the job it builds, the raw settings file and the status texts. QtTest calls init
// before each test function, so each test gets a fresh folder and settings file.
class ProcessRequestTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void builds_the_job_data();
    void builds_the_job();
    void incomplete_choice_blocks_process_data();
    void incomplete_choice_blocks_process();
    void selected_files_in_name_order();
    void folder_inputs_with_and_without_subfolders();
    void output_choices_reach_the_job_data();
    void output_choices_reach_the_job();
    void single_file_job();
    void raw_choice_reaches_the_job_data();
    void raw_choice_reaches_the_job();
    void one_run_at_a_time();

private:
    // Held by pointer so init can put a new directory in place before each test; the previous one
    // is destroyed when it is replaced.
    std::unique_ptr<QTemporaryDir> dir_;
    // Holds a.txt, b.txt and c.txt; they are not photos, so each run that reaches them ends with
    // every input skipped.
    QString folder_;
    // Tests read this file's bytes directly to check what a Process request saved.
    QString settings_file_;
};

void ProcessRequestTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    folder_ = dir_->path() + "/photos";
    QVERIFY(QDir().mkpath(folder_));
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        app_test::write_text_file(folder_ + '/' + name, "not a photo");
    // Settings are written to this file, so the checks on saved values below read it.
    settings_file_ = app_test::use_settings_in(dir_->path());
}

// Each row sets up the panel one way; tail is what must follow the fixed prefix, and saved_quality
// is the default_quality value expected in the file.
void ProcessRequestTest::builds_the_job_data() {
    QTest::addColumn<int>("preset");  // -1: custom radio
    QTest::addColumn<QString>("custom");
    QTest::addColumn<bool>("yuv");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<QString>("selected");  // a file of the list, or none
    QTest::addColumn<QStringList>("tail");  // the vector after "-O" colour and "-X decode"
    QTest::addColumn<int>("saved_quality");

    // A folder run passes the folder after -L and the width after -R; builds_the_job replaces %F
    // with the real folder.
    const QStringList directory{"-L", "%F", "-R"};
    // The rows show preset index 0 giving width 2000, index 1 giving 1200 and index 2 giving 900.
    QTest::newRow("folder, preset 2000") << 0 << "" << false << "80"
                                         << "" << (directory + QStringList{"2000"}) << 80;
    QTest::newRow("folder, preset 900, yuv") << 2 << "" << true << "100"
                                             << "" << (directory + QStringList{"900"}) << 100;
    QTest::newRow("folder, custom 800") << -1 << "800" << false << "75"
                                        << "" << (directory + QStringList{"800"}) << 75;
    // With a file selected, no -L is sent and the file's path comes last, after the width.
    QTest::newRow("a selected file") << 1 << "" << false << "90"
                                     << "b.txt" << QStringList{"-R", "1200", "%F/b.txt"} << 90;
}

void ProcessRequestTest::builds_the_job() {
    QFETCH(int, preset);
    QFETCH(QString, custom);
    QFETCH(bool, yuv);
    QFETCH(QString, quality);
    QFETCH(QString, selected);
    QFETCH(QStringList, tail);

    WindowOptions options;
    options.home = dir_->path();
    MainWindow window(options);
    ControlPanel* panel = window.panel();
    // The folder must be selected in the tree before the panel offers Process for it.
    QCOMPARE(window.folder_view()->tree()->select_this_folder(folder_), 1);
    if (preset >= 0) {
        panel->preset_combo()->setCurrentIndex(preset);
    } else {
        panel->custom_edit()->setText(custom);
        panel->custom_radio()->setChecked(true);
    }
    (yuv ? panel->yuv_radio() : panel->srgb_radio())->setChecked(true);
    panel->quality_edit()->setText(quality);
    FileList* list = window.folder_view()->list();
    // Only the row whose path ends in "/" plus the name becomes current; an empty name selects
    // nothing and leaves a folder run.
    for (int row = 0; row < list->file_model()->rowCount(); ++row) {
        if (list->file_model()->file_path(row).endsWith('/' + selected) && !selected.isEmpty())
            list->setCurrentIndex(list->file_model()->index(row, 0));
    }
    // QTRY waits, because the label may change only after the event loop has run.
    QTRY_COMPARE(panel->process_button()->text(),
                 QString(selected.isEmpty() ? "Process Directory" : "Process Selected Files"));

    QTest::mouseClick(panel->process_button(), Qt::LeftButton);
    const ApplicationObject* job = window.run_control()->job();
    QVERIFY(job);
    // The button stays disabled while the job runs, so a second click cannot start another run.
    QVERIFY(!panel->process_button()->isEnabled());
    // Quality outside 1 to 100 is expected as 95; each row here (80, 100, 75, 90) is in range, so
    // the typed text is sent as it is.
    const QString quality_text = quality.toInt() >= 1 && quality.toInt() <= 100 ? quality : "95";
    // The prefix is 10 entries long, ending with -X decode, the default raw-file choice shown in
    // raw_choice_reaches_the_job.
    QStringList expected{
        "pelraw", "-i", "-v", "-F", "-Q", quality_text, "-O", yuv ? "yuv" : "rgb", "-X", "decode"};
    // The entry is copied first because replace changes its string and tail is read-only here.
    for (const QString& entry : tail) expected << QString(entry).replace("%F", folder_);
    QCOMPARE(app_test::engine_arguments(*job), expected);

    // The settings were saved with the request.
    QFile saved(settings_file_);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    // Settings lines end in CR LF; matching the break ensures a value is not just the start of a
    // longer one, such as 80 inside 800.
    QVERIFY(text.contains("last_processed_folder=" + folder_.toLocal8Bit() + "\r\n"));
    QVERIFY(text.contains(QByteArray("output_jpeg_color_space=") + (yuv ? "yuv" : "rgb")));
    QFETCH(int, saved_quality);
    QVERIFY(text.contains("default_quality=" + QByteArray::number(saved_quality) + "\r\n"));
    // The width sits after the 10-entry prefix: -L, folder and -R put it at index 13 in a folder
    // run, and -R alone puts it at index 11 for a selected file.
    const QString width = QString(expected.at(selected.isEmpty() ? 13 : 11));
    QVERIFY(text.contains(
        "output_resolution_x=" + QByteArray::number(width.isEmpty() ? 0 : width.toInt()) + "\r\n"));

    // The status is read only after the run has ended and re-enabled the button.
    QTRY_VERIFY(panel->process_button()->isEnabled());
    // Every input was a text file: each is counted as skipped.
    QCOMPARE(panel->status(), QString("WARNING: Completed without any file processed: 0 kept, %1 "
                                      "skipped")
                                  .arg(selected.isEmpty() ? 3 : 1));
}

// Each row leaves either the width or the quality bad; why is text the Process tooltip must
// contain.
void ProcessRequestTest::incomplete_choice_blocks_process_data() {
    QTest::addColumn<QString>("width");  // typed into the custom width
    QTest::addColumn<QString>("quality");
    QTest::addColumn<QString>("why");  // in the Process tooltip
    QTest::newRow("empty custom width") << ""
                                        << "90"
                                        << "custom width";
    // A width of 65501 is refused, and the tooltip names the value.
    QTest::newRow("custom width too large") << "65501"
                                            << "90"
                                            << "65501";
    QTest::newRow("empty quality") << "800"
                                   << ""
                                   << "quality";
    QTest::newRow("quality too large") << "800"
                                       << "101"
                                       << "101";
}

// Typing "8" selects the custom radio and enables Process, so the disabled state later is caused
// by the row's input and not by a missing choice.
void ProcessRequestTest::incomplete_choice_blocks_process() {
    QFETCH(QString, width);
    QFETCH(QString, quality);
    WindowOptions options;
    options.home = dir_->path();
    MainWindow window(options);
    ControlPanel* panel = window.panel();
    window.folder_view()->tree()->select_this_folder(folder_);
    QTest::keyClicks(panel->custom_edit(), "8");
    QVERIFY(panel->process_button()->isEnabled());
    panel->custom_edit()->clear();
    QTest::keyClicks(panel->custom_edit(), width);
    panel->quality_edit()->clear();
    QTest::keyClicks(panel->quality_edit(), quality);
    QVERIFY(panel->custom_radio()->isChecked());
    QVERIFY(!panel->process_button()->isEnabled());
    QFETCH(QString, why);
    QVERIFY(panel->process_button()->toolTip().contains(why));
    // A request made in code is checked the same way as the button, so no job is created.
    window.run_control()->request_process();  // also refused when asked another way
    QVERIFY(!window.run_control()->job());
    // Rows with a good quality fail only on the width; choosing a preset removes the need for a
    // typed width, so Process is enabled again.
    if (quality == "90") {
        panel->preset_combo()->setCurrentIndex(0);  // a preset needs no typed width
        QVERIFY(panel->process_button()->isEnabled());
    }
}

// Names selected in any order reach the engine as IMG_1, img_2, IMG_10: case is ignored and digit
// runs compare by value, whereas a plain byte sort would put IMG_10 before IMG_1 and both before
// img_2.
void ProcessRequestTest::selected_files_in_name_order() {
    for (const char* name : {"IMG_10.txt", "img_2.txt", "IMG_1.txt"})
        app_test::write_text_file(folder_ + '/' + name, "not a photo");
    WindowOptions options;
    options.home = dir_->path();
    MainWindow window(options);
    window.folder_view()->tree()->select_this_folder(folder_);
    FileList* list = window.folder_view()->list();
    // Returns how many of the given names were found and selected.
    QCOMPARE(list->select_names({"IMG_10.txt", "IMG_1.txt", "img_2.txt"}), 3);
    window.run_control()->request_process();
    QVERIFY(window.run_control()->job());
    const QStringList vector = app_test::engine_arguments(*window.run_control()->job());
    // Inputs start two places after "-R", past the width.
    QCOMPARE(
        vector.mid(vector.indexOf("-R") + 2),
        (QStringList{folder_ + "/IMG_1.txt", folder_ + "/img_2.txt", folder_ + "/IMG_10.txt"}));
    // Waits for the run to finish before the window goes out of scope.
    QTRY_VERIFY(!window.run_control()->running());
}

void ProcessRequestTest::folder_inputs_with_and_without_subfolders() {
    // The layout is photos/a, b, c.txt and a_res64.jpg, and photos/sub/d.txt, e.jpg and
    // e_res64.jpg.
    QVERIFY(QDir().mkpath(folder_ + "/sub"));
    for (const char* name : {"d.txt", "e.jpg", "e_res64.jpg"})
        app_test::write_text_file(folder_ + "/sub/" + name, "x");
    app_test::write_text_file(folder_ + "/a_res64.jpg", "x");
    // a b c and the folder itself, or a b c d e: the engine's own outputs never count.
    ApplicationObject job;
    job.set_folder(folder_.toLocal8Bit().constData());
    // Three text files plus sub make 4; a_res64.jpg is not counted.
    QCOMPARE(job.count_inputs(), 4);
    job.set_include_subfolders(true);
    // The sub folder's entry gives way to d.txt and e.jpg: 3 plus 2 makes 5, with e_res64.jpg left
    // out.
    QCOMPARE(job.count_inputs(), 5);
}

// Each bool turns on one panel choice; the tails show the flags in a fixed order (-N, -E, -U
// output, -L folder, -Y, -R width), whatever order the choices were made in.
void ProcessRequestTest::output_choices_reach_the_job_data() {
    QTest::addColumn<bool>("no_enlarge");
    QTest::addColumn<bool>("output_folder");
    QTest::addColumn<bool>("subfolders");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("long_edge");
    // After "-O", "rgb", "-X", "decode"; %F the folder, %O the output.
    QTest::addColumn<QStringList>("tail");
    QTest::newRow("none") << false << false << false << "" << false
                          << QStringList{"-L", "%F", "-R", "1200"};
    QTest::newRow("all, folder run")
        << true << true << true << "" << true
        << QStringList{"-N", "-E", "-U", "%O", "-L", "%F", "-Y", "-R", "1200"};
    QTest::newRow("all, selected file")
        << true << true << true << "a.txt" << true
        << QStringList{"-N", "-E", "-U", "%O", "-R", "1200", "%F/a.txt"};
    QTest::newRow("subfolders only")
        << false << false << true << "" << false << QStringList{"-L", "%F", "-Y", "-R", "1200"};
    // Entry 1 of resize_by sends -E.
    QTest::newRow("long edge only")
        << false << false << false << "" << true << QStringList{"-E", "-L", "%F", "-R", "1200"};
}

void ProcessRequestTest::output_choices_reach_the_job() {
    QFETCH(bool, no_enlarge);
    QFETCH(bool, output_folder);
    QFETCH(bool, subfolders);
    QFETCH(QString, selected);
    QFETCH(bool, long_edge);
    QFETCH(QStringList, tail);
    const QString out = dir_->path() + "/out";
    QVERIFY(QDir().mkpath(out));
    WindowOptions options;
    options.home = dir_->path();
    MainWindow window(options);
    ControlPanel* panel = window.panel();
    window.folder_view()->tree()->select_this_folder(folder_);
    if (no_enlarge) QTest::mouseClick(panel->no_enlarge_box(), Qt::LeftButton);
    if (subfolders) QTest::mouseClick(panel->subfolders_box(), Qt::LeftButton);
    if (long_edge) panel->resize_by_combo()->setCurrentIndex(1);
    if (output_folder) {
        // Replaces the folder dialog with a function returning out, so Browse sets the output
        // folder without opening a window.
        panel->set_folder_chooser([&](const QString&) { return out; });
        QTest::mouseClick(panel->browse_button(), Qt::LeftButton);
    }
    if (!selected.isEmpty()) window.folder_view()->list()->select_names({selected});
    window.run_control()->request_process();
    QVERIFY(window.run_control()->job());
    // Quality 90 and rgb come from untouched settings, since this test changes neither.
    QStringList expected{"pelraw", "-i", "-v", "-F", "-Q", "90", "-O", "rgb", "-X", "decode"};
    for (const QString& entry : tail)
        expected << QString(entry).replace("%F", folder_).replace("%O", out);
    QCOMPARE(app_test::engine_arguments(*window.run_control()->job()), expected);
    QTRY_VERIFY(!window.run_control()->running());
}

// A window opened on one file sends that path with no -L, after the stored width.
void ProcessRequestTest::single_file_job() {
    WindowOptions options;
    options.single_file_path = folder_ + "/a.txt";
    MainWindow window(options);
    // Fills the panel from the current settings, giving the defaults seen in expected: quality 90,
    // rgb, decode and width 1200.
    window.panel()->initialise(settings());
    window.run_control()->request_process();
    QStringList expected{"pelraw",
                         "-i",
                         "-v",
                         "-F",
                         "-Q",
                         "90",
                         "-O",
                         "rgb",
                         "-X",
                         "decode",
                         "-R",
                         "1200",
                         options.single_file_path};
    QCOMPARE(app_test::engine_arguments(*window.run_control()->job()), expected);
    QTRY_VERIFY(!window.run_control()->running());
}

// Entry 0 sends -X decode and entry 1 sends -X preview; entry 2 (skip) sends no -X at all.
void ProcessRequestTest::raw_choice_reaches_the_job_data() {
    QTest::addColumn<int>("entry");  // of "Camera raw files:"
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("tail");  // after "-O", "rgb"; %F the folder
    QTest::addColumn<QString>("saved");
    QTest::newRow("decode, folder run")
        << 0 << "" << QStringList{"-X", "decode", "-L", "%F", "-R", "1200"} << "decode";
    QTest::newRow("preview, folder run")
        << 1 << "" << QStringList{"-X", "preview", "-L", "%F", "-R", "1200"} << "preview";
    QTest::newRow("skip, folder run") << 2 << "" << QStringList{"-L", "%F", "-R", "1200"} << "skip";
    QTest::newRow("preview, selected file")
        << 1 << "a.txt" << QStringList{"-X", "preview", "-R", "1200", "%F/a.txt"} << "preview";
    QTest::newRow("skip, selected file")
        << 2 << "a.txt" << QStringList{"-R", "1200", "%F/a.txt"} << "skip";
}

void ProcessRequestTest::raw_choice_reaches_the_job() {
    QFETCH(int, entry);
    QFETCH(QString, selected);
    QFETCH(QStringList, tail);
    WindowOptions options;
    options.home = dir_->path();
    MainWindow window(options);
    window.folder_view()->tree()->select_this_folder(folder_);
    window.panel()->raw_files_combo()->setCurrentIndex(entry);  // not saved until "Process"
    if (!selected.isEmpty()) window.folder_view()->list()->select_names({selected});
    window.run_control()->request_process();
    QVERIFY(window.run_control()->job());
    QStringList expected{"pelraw", "-i", "-v", "-F", "-Q", "90", "-O", "rgb"};
    for (const QString& part : tail) expected << QString(part).replace("%F", folder_);
    QCOMPARE(app_test::engine_arguments(*window.run_control()->job()), expected);
    QFETCH(QString, saved);
    // After the request, settings() holds the chosen entry's name.
    QCOMPARE(settings().camera_raw_files, saved);
    QFile file(settings_file_);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Only preview and skip write a camera_raw_files line to the file; decode writes none, though
    // settings() still reports it.
    QCOMPARE(text.contains("camera_raw_files=" + saved.toLatin1() + "\r\n"), saved != "decode");
    QTRY_VERIFY(!window.run_control()->running());
}

void ProcessRequestTest::one_run_at_a_time() {
    WindowOptions options;
    options.home = dir_->path();
    MainWindow window(options);
    window.folder_view()->tree()->select_this_folder(folder_);
    QStringList statuses;
    // Collects every status text in order, so the count below shows how many runs really started.
    connect(window.panel(), &ControlPanel::status_changed, this,
            [&statuses](const QString& text) { statuses << text; });
    RunControl* run = window.run_control();
    run->request_process();
    // Kept to show that a refused request leaves the same job in place.
    const ApplicationObject* first = run->job();
    QVERIFY(run->running());
    run->request_process();  // refused while the first run is going
    QCOMPARE(run->job(), first);
    QTRY_VERIFY(!run->running());
    // One run reports these three statuses in this order; a, b and c all skipped give the final
    // warning.
    QCOMPARE(statuses,
             (QStringList{"Initializing...", "Processing...",
                          "WARNING: Completed without any file processed: 0 kept, 3 skipped"}));
    // Allowed once the first run has ended, so RunControl starts a new run.
    run->request_process();  // the next run replaces the finished job
    QTRY_VERIFY(!run->running());
    // The second run adds three more statuses, for 6 in all.
    QCOMPARE(statuses.size(), 6);
}

QTEST_MAIN(ProcessRequestTest)
#include "process_request_test.moc"
