// Start-up: display scale, single-file mode from the command line, the settings file, and the
// main window as it first appears.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/app_settings.h"
#include "app/control_panel.h"
#include "app/folder_view.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "tests/app/app_test_support.h"

using namespace pelmora;

// Each test slot starts from a fresh temporary folder and default settings, because QtTest calls
// init() before every slot.
class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void display_scale_data();
    void display_scale();
    void command_line_data();
    void command_line();
    void settings_file_data();
    void settings_file();
    void save_writes_the_four_keys();
    void raw_choice_saved_and_restored_data();
    void raw_choice_saved_and_restored();
    void folder_window();
    void single_file_window();
    void escape_toggles_full_screen();

private:
    // Owned here so that the folder lives until the next init() replaces it; QTemporaryDir removes
    // its folder when it is destroyed.
    std::unique_ptr<QTemporaryDir> dir_;
};

void StartupTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    app_test::use_settings_in(dir_->path());  // defaults: the file does not exist yet
}

void StartupTest::display_scale_data() {
    QTest::addColumn<double>("dpi");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("panel_height");
    // Scale grows as 1 + (dpi/96 − 1)/1.5 and never drops below 1, so 72 dpi gives 1 like 96 dpi;
    // e.g. 144 dpi: 1 + 0.5/1.5 ≈ 1.333.
    QTest::newRow("72 dpi") << 72.0 << 1.0 << 260;
    QTest::newRow("96 dpi") << 96.0 << 1.0 << 260;
    // Heights are 260 times the scale with the fraction dropped: 260 × 1.333 = 346.7 gives 346,
    // and 260 × 1.667 = 433.3 gives 433.
    QTest::newRow("144 dpi") << 144.0 << 1.0 + 0.5 / 1.5 << 346;
    QTest::newRow("192 dpi") << 192.0 << 1.0 + 1.0 / 1.5 << 433;
}

void StartupTest::display_scale() {
    QFETCH(double, dpi);
    QFETCH(double, scale);
    // QCOMPARE on doubles compares fuzzily, so the expected scales written as fractions need not
    // match bit for bit.
    QCOMPARE(display_scale_for(dpi), scale);
    QTEST(panel_height_for(display_scale_for(dpi)), "panel_height");
}

void StartupTest::command_line_data() {
    QTest::addColumn<QString>("text");      // %1 = an existing photo
    QTest::addColumn<bool>("single_file");  // else folder mode
    // The photo's name holds a space, so both quoted and plain forms must keep the whole text as
    // one path; an opening quote without a closing one is still accepted.
    QTest::newRow("quoted") << "\"%1\"" << true;
    QTest::newRow("plain") << "%1" << true;
    QTest::newRow("leading quote only") << "\"%1" << true;
    // A name that does not exist and a name that is a folder both fall back to folder mode, as
    // does an empty command line.
    QTest::newRow("missing file") << "\"%1.missing\"" << false;
    QTest::newRow("a folder") << "\"%1/..\"" << false;
    QTest::newRow("empty") << "" << false;
}

void StartupTest::command_line() {
    QFETCH(QString, text);
    QFETCH(bool, single_file);
    const QString photo = dir_->path() + "/my photo.jpg";
    app_test::write_text_file(photo, "jpeg");
    // replace() changes its string in place, so it works on a copy of the row's pattern.
    const QString found = single_file_from_command_line(QString(text).replace("%1", photo));
    QCOMPARE(found, single_file ? photo : QString());
}

void StartupTest::settings_file_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("quality");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<int>("width");
    // Keys missing from the file keep their defaults: empty folder and colour, width 0, and
    // quality 90 as the last row shows.
    QTest::newRow("only quality") << QByteArray("default_quality=75\r\n") << 75 << ""
                                  << "" << 0;
    QTest::newRow("all keys") << QByteArray(
                                     "default_quality=60\r\nlast_processed_folder=/p/q\r\n"
                                     "output_jpeg_color_space=yuv\r\n"
                                     "output_resolution_x=640\r\n")
                              << 60 << "/p/q"
                              << "yuv" << 640;
    // The colour is kept to its first nine characters, and a plain "\n" line end is read as well
    // as "\r\n".
    QTest::newRow("colour cut to 9")
        << QByteArray("output_jpeg_color_space=yuvyuvyuvyuv\n") << 90 << ""
        << "yuvyuvyuv" << 0;
}

void StartupTest::settings_file() {
    QFETCH(QByteArray, content);
    const QString file = dir_->path() + "/Pelmora.ini";
    app_test::write_text_file(file, content);
    load_settings(file);
    QTEST(settings().default_quality, "quality");
    QTEST(settings().last_processed_folder, "folder");
    QTEST(settings().output_jpeg_color_space, "colour");
    QTEST(settings().output_resolution_x, "width");
}

// use_settings_in() hands back the settings file's path; after loading defaults the file must
// still be absent.
void StartupTest::save_writes_the_four_keys() {
    const QString file = app_test::use_settings_in(dir_->path());
    QVERIFY(!QFile::exists(file));  // loading never writes
    settings().last_processed_folder = "/photos/trip";
    settings().output_jpeg_color_space = "yuv";
    settings().default_quality = 80;
    settings().output_resolution_x = 900;
    // save_settings() returns 1 when it has written the file.
    QCOMPARE(save_settings(), 1);
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    for (const char* line : {"default_quality=80\r\n", "last_processed_folder=/photos/trip\r\n",
                             "output_jpeg_color_space=yuv\r\n", "output_resolution_x=900\r\n"})
        QVERIFY2(text.contains(line), text.constData());
    // Exactly four line breaks: nothing beyond these four keys is written for these settings.
    QCOMPARE(text.count('\n'), 4);
}

void StartupTest::raw_choice_saved_and_restored_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("loaded");
    // A missing key, a value in other letter case, or an over-long value all load as "decode".
    QTest::newRow("no key") << QByteArray("default_quality=75\r\n") << "decode";
    QTest::newRow("preview") << QByteArray("camera_raw_files=preview\r\n") << "preview";
    QTest::newRow("skip") << QByteArray("camera_raw_files=skip\r\n") << "skip";
    QTest::newRow("decode") << QByteArray("camera_raw_files=decode\r\n") << "decode";
    QTest::newRow("exact") << QByteArray("camera_raw_files=Preview\r\n") << "decode";
    QTest::newRow("damaged") << QByteArray("camera_raw_files=previewpreviewpreview\r\n")
                             << "decode";
}

void StartupTest::raw_choice_saved_and_restored() {
    QFETCH(QByteArray, content);
    const QString file = dir_->path() + "/Pelmora.ini";
    app_test::write_text_file(file, content);
    load_settings(file);
    QTEST(settings().camera_raw_files, "loaded");
    // Each choice comes back as it was saved.
    for (const char* mode : {kRawPreview, kRawSkip, kRawDecode}) {
        settings().camera_raw_files = mode;
        QCOMPARE(save_settings(), 1);
        load_settings(file);
        QCOMPARE(settings().camera_raw_files, QString(mode));
    }
}

void StartupTest::folder_window() {
    // Only the home folder is given, so size, panel height and colours are the folder window's
    // defaults; 260 matches the panel height at 96 dpi.
    WindowOptions options;
    options.home = dir_->path();
    MainWindow window(options);
    QCOMPARE(window.windowTitle(), QString("Pelmora v1.2.0"));
    QCOMPARE(window.size(), QSize(860, 620));
    QCOMPARE(window.palette().color(QPalette::Window), QColor(193, 204, 228));
    QCOMPARE(window.panel()->palette().color(QPalette::Window), QColor(193, 204, 228));
    QCOMPARE(window.panel()->height(), 260);
    QVERIFY(window.folder_view());
    QCOMPARE(window.panel()->process_button()->text(), QString("Process Directory"));
    QCOMPARE(window.panel()->goto_button()->text(), QString("Goto ImgFolder"));
}

void StartupTest::single_file_window() {
    WindowOptions options;
    options.single_file_path = dir_->path() + "/one.jpg";
    // The panel height is taken from the options as given; 346 is the 144 dpi height from
    // display_scale_data.
    options.panel_height = 346;
    MainWindow window(options);
    // A single-file window opens 100 pixels shorter than a folder window (520 against 620).
    QCOMPARE(window.size(), QSize(860, 520));
    QVERIFY(!window.folder_view());
    QCOMPARE(window.panel()->process_button()->text(), QString("Process"));
    QCOMPARE(window.panel()->height(), 346);
    auto* view = window.findChild<QGroupBox*>();
    QVERIFY(view);
    QCOMPARE(view->title(), QString("Single File Mode"));
    // The label is found by its object name and shows the path unchanged; the file itself is never
    // written here.
    QCOMPARE(window.findChild<QLabel*>("single_file_path")->text(), options.single_file_path);
    // One file has no subfolders: the choice is not offered; a folder window offers it.
    QVERIFY(!window.panel()->subfolders_box()->isVisibleTo(&window));
    WindowOptions folder_options;
    folder_options.home = dir_->path();
    MainWindow folder_window(folder_options);
    QVERIFY(folder_window.panel()->subfolders_box()->isVisibleTo(&folder_window));
}

void StartupTest::escape_toggles_full_screen() {
    WindowOptions options;
    options.home = dir_->path();
    MainWindow window(options);
    // The window must be exposed and active before key clicks, or the Escape presses may not reach
    // it.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Escape);
    // QTRY_VERIFY polls, since the switch to and from full screen takes effect only after the
    // window system answers.
    QTRY_VERIFY(window.isFullScreen());
    QTest::keyClick(&window, Qt::Key_Escape);
    QTRY_VERIFY(!window.isFullScreen());
}

// QTEST_MAIN creates the application object the widgets need; the .moc include is required because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(StartupTest)
#include "startup_test.moc"
