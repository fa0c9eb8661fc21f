// The control panel: start-up state from the settings, what "Process" reads from it, and the
// quality edit and slider kept in step.
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QCheckBox>
#include <QDir>
#include <QTest>
#include <QTreeWidget>

#include "app/app_settings.h"
#include "app/control_panel.h"

using pelmora::AppSettings;
using pelmora::ControlPanel;
using pelmora::kRawDecode;
using pelmora::kRawPreview;
using pelmora::kRawSkip;
using pelmora::PanelChoice;

// Each slot named X_data fills a table of rows, and QtTest runs the slot X once per row, which
// reads the row with QFETCH or checks it with QTEST. Slots without a _data partner run once.
class ControlPanelTest : public QObject {
    Q_OBJECT
private slots:
    void initialise_data();
    void initialise();
    void read_choice_data();
    void read_choice();
    void editing_width_checks_its_radio();
    void quality_edit_follows_slider_and_back();
    void choice_described_data();
    void choice_described();
    void newest_result_on_top();
    void column_titles_never_cut();
    void columns_fit_their_content();
    void edits_take_only_their_range_data();
    void edits_take_only_their_range();
    void damaged_saved_quality_shows_in_range();
    void every_control_explains_itself();
    void progress_and_stop_follow_the_run();
    void output_choices();
    void raw_files_choice_data();
    void raw_files_choice();
    void resize_by_choice_data();
    void resize_by_choice();
};

// A saved width equal to a preset selects that preset. Any other width from 1 to 65500 checks the
// custom radio and fills the custom edit. A width of 0, a negative width or one above 65500 falls
// back to the preset radio at index 1. Only the exact colour "yuv" checks the YUV radio.
void ControlPanelTest::initialise_data() {
    QTest::addColumn<int>("saved_width");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<bool>("preset_checked");
    QTest::addColumn<int>("preset_index");
    QTest::addColumn<QString>("custom_text");
    QTest::addColumn<bool>("yuv_checked");

    // Default settings carry width 0, so the preset radio is checked at index 1, with an empty
    // custom edit and sRGB.
    QTest::newRow("fresh settings") << 0 << "" << true << 1 << "" << false;
    QTest::newRow("shown preset 2000") << 2000 << "rgb" << true << 0 << "" << false;
    QTest::newRow("shown preset 900") << 900 << "yuv" << true << 2 << "" << true;
    // 640 is within range but is no preset, so it lands in the custom edit while the combo stays
    // at index 1.
    QTest::newRow("640 is not shown") << 640 << "" << false << 1 << "640" << false;
    QTest::newRow("custom 800") << 800 << "" << false << 1 << "800" << false;
    QTest::newRow("largest custom") << 65500 << "" << false << 1 << "65500" << false;
    // 65501 is one past the largest custom width the panel takes, so it is treated like 0: preset
    // radio, index 1, empty edit.
    QTest::newRow("beyond the coder") << 65501 << "" << true << 1 << "" << false;
    QTest::newRow("700000 too large") << 700000 << "" << true << 1 << "" << false;
    QTest::newRow("negative") << -5 << "" << true << 1 << "" << false;
    // 1200 matches the preset at index 1, but "YUV" differs from "yuv" in case, so sRGB stays
    // checked.
    QTest::newRow("colour is exact") << 1200 << "YUV" << true << 1 << "" << false;
}

// The width and colour depend on the row. The quality (75) and the preset list are the same checks
// in every row.
void ControlPanelTest::initialise() {
    QFETCH(int, saved_width);
    QFETCH(QString, colour);
    QFETCH(bool, preset_checked);
    QFETCH(int, preset_index);
    QFETCH(QString, custom_text);
    QFETCH(bool, yuv_checked);

    AppSettings saved;
    saved.output_resolution_x = saved_width;
    saved.output_jpeg_color_space = colour;
    saved.default_quality = 75;
    ControlPanel panel;
    panel.initialise(saved);

    QCOMPARE(panel.preset_radio()->isChecked(), preset_checked);
    QCOMPARE(panel.custom_radio()->isChecked(), !preset_checked);
    QCOMPARE(panel.preset_combo()->currentIndex(), preset_index);
    QCOMPARE(panel.custom_edit()->text(), custom_text);
    QCOMPARE(panel.yuv_radio()->isChecked(), yuv_checked);
    QCOMPARE(panel.srgb_radio()->isChecked(), !yuv_checked);
    // The saved quality shows both in the edit and on the slider, so the two start in step.
    QCOMPARE(panel.quality_edit()->text(), QString("75"));
    QCOMPARE(panel.quality_slider()->value(), 75);
    // Three characters hold "100" but also let "700" be typed; the range check, not the length,
    // refuses it (see quality_edit_follows_slider_and_back).
    QCOMPARE(panel.quality_edit()->maxLength(), 3);
    QCOMPARE(panel.preset_combo()->count(), 3);
    QCOMPARE(panel.preset_combo()->itemText(0), QString("2000x1500"));
    QCOMPARE(panel.preset_combo()->itemText(2), QString("900x600"));
}

// The first four columns set up the panel and the last three are what read_choice must return.
void ControlPanelTest::read_choice_data() {
    QTest::addColumn<int>("preset_index");  // -1: the custom radio
    QTest::addColumn<QString>("custom_text");
    QTest::addColumn<bool>("yuv");
    QTest::addColumn<QString>("quality_text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<int>("quality");

    QTest::newRow("preset 2000") << 0 << "" << false << "80" << 2000 << "rgb" << 80;
    QTest::newRow("preset 1200, yuv") << 1 << "" << true << "100" << 1200 << "yuv" << 100;
    QTest::newRow("preset 900") << 2 << "" << false << "1" << 900 << "rgb" << 1;
    QTest::newRow("custom 800") << -1 << "800" << false << "90" << 800 << "rgb" << 90;
    // setText puts "64px" straight into the edit instead of typing it, so read_choice receives it
    // as is and takes its leading digits, 64.
    QTest::newRow("custom leading digits") << -1 << "64px" << false << "90" << 64 << "rgb" << 90;
    // An empty custom edit with the custom radio checked reads back as width 0.
    QTest::newRow("custom empty") << -1 << "" << false << "90" << 0 << "rgb" << 90;
    // An empty quality edit reads back as 95, while the width still comes from preset index 1
    // (1200).
    QTest::newRow("empty quality") << 1 << "" << false << "" << 1200 << "rgb" << 95;
    // read_choice passes an out-of-range quality through unchanged; the refusal shows in the
    // Process button instead (see edits_take_only_their_range).
    QTest::newRow("quality out of range") << 1 << "" << false << "0" << 1200 << "rgb" << 0;
}

// Controls are set programmatically after initialise with default settings, so only the row's
// values differ from a fresh panel.
void ControlPanelTest::read_choice() {
    QFETCH(int, preset_index);
    QFETCH(QString, custom_text);
    QFETCH(bool, yuv);
    QFETCH(QString, quality_text);

    ControlPanel panel;
    panel.initialise(AppSettings{});
    // The radio is checked after its value is set, so the row's choice of radio wins whatever the
    // value change did to the radios.
    if (preset_index >= 0) {
        panel.preset_combo()->setCurrentIndex(preset_index);
        panel.preset_radio()->setChecked(true);
    } else {
        panel.custom_edit()->setText(custom_text);
        panel.custom_radio()->setChecked(true);
    }
    (yuv ? panel.yuv_radio() : panel.srgb_radio())->setChecked(true);
    panel.quality_edit()->setText(quality_text);

    const pelmora::PanelChoice choice = panel.read_choice();
    QTEST(choice.width, "width");
    QTEST(choice.colour, "colour");
    QTEST(choice.quality, "quality");
}

// Typing in the custom edit checks the custom radio, and changing the preset combo checks the
// preset radio. The width read back follows the checked radio: 800, then 900 from index 2.
void ControlPanelTest::editing_width_checks_its_radio() {
    ControlPanel panel;
    panel.initialise(AppSettings{});
    QVERIFY(panel.preset_radio()->isChecked());
    QTest::keyClicks(panel.custom_edit(), "800");
    QVERIFY(panel.custom_radio()->isChecked());
    QCOMPARE(panel.read_choice().width, 800);
    panel.preset_combo()->setCurrentIndex(2);
    QVERIFY(panel.preset_radio()->isChecked());
    QCOMPARE(panel.read_choice().width, 900);
}

// Default settings show quality 90. Moving the slider rewrites the edit, and each keystroke in the
// edit moves the slider while the number is in range.
void ControlPanelTest::quality_edit_follows_slider_and_back() {
    ControlPanel panel;
    panel.initialise(AppSettings{});
    QCOMPARE(panel.quality_edit()->text(), QString("90"));
    panel.quality_slider()->setValue(42);
    QCOMPARE(panel.quality_edit()->text(), QString("42"));
    panel.quality_edit()->clear();
    // After clearing, "7" sets the slider to 7, and the next "0" makes "70" and the slider 70.
    QTest::keyClicks(panel.quality_edit(), "7");
    QCOMPARE(panel.quality_slider()->value(), 7);
    QTest::keyClicks(panel.quality_edit(), "0");
    QCOMPARE(panel.quality_slider()->value(), 70);
    // "700" stays shown, refused; the slider keeps the last quality in range.
    QTest::keyClicks(panel.quality_edit(), "01");
    // Of "01", the "0" makes "700" and the "1" would be a fourth character, which the length limit
    // of 3 drops, so "700" remains.
    QCOMPARE(panel.quality_edit()->text(), QString("700"));
    // 700 is above 100, so the slider is not moved from 70.
    QCOMPARE(panel.quality_slider()->value(), 70);
}

// A run's heading names every choice that decides its outputs.
void ControlPanelTest::choice_described_data() {
    // The expected text joins: "width" or "long edge" with the number ("none" for 0), the quality,
    // "YUV" or "sRGB", the raw files label, "don't enlarge" and "subfolders included" only when
    // set, then "saved to <folder>" or "saved beside the photos" for an empty folder.
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<int>("quality");
    QTest::addColumn<QString>("raw_files");
    QTest::addColumn<bool>("no_enlarge");
    QTest::addColumn<bool>("include_subfolders");
    QTest::addColumn<QString>("output_folder");
    QTest::addColumn<bool>("long_edge");
    QTest::addColumn<QString>("text");
    QTest::newRow("defaults")
        << 1600 << "yuv" << 90 << QString(kRawDecode) << false << false << QString() << false
        << "width 1600, quality 90, YUV, raw files: Decode, saved beside the photos";
    // Every optional part is on here, which shows their order: don't enlarge, subfolders, then the
    // folder.
    QTest::newRow("every option")
        << 800 << "rgb" << 75 << QString(kRawPreview) << true << true << "/photos/small" << true
        << "long edge 800, quality 75, sRGB, raw files: Camera preview, don't enlarge, "
           "subfolders included, saved to /photos/small";
    // Width 0 reads "width none", and Skip is named as such even though those photos are left
    // alone.
    QTest::newRow("no width, raw files skipped")
        << 0 << "yuv" << 100 << QString(kRawSkip) << false << true << QString() << false
        << "width none, quality 100, YUV, raw files: Skip, subfolders included, saved beside "
           "the photos";
    QTest::newRow("long edge")
        << 1600 << "yuv" << 90 << QString(kRawDecode) << false << false << QString() << true
        << "long edge 1600, quality 90, YUV, raw files: Decode, saved beside the photos";
}

// describe_choice is a free function of a PanelChoice, so no panel is built; each field is taken
// from the row in turn.
void ControlPanelTest::choice_described() {
    PanelChoice choice;
    QFETCH(int, width);
    choice.width = width;
    QFETCH(QString, colour);
    choice.colour = colour;
    QFETCH(int, quality);
    choice.quality = quality;
    QFETCH(QString, raw_files);
    choice.raw_files = raw_files;
    QFETCH(bool, no_enlarge);
    choice.no_enlarge = no_enlarge;
    QFETCH(bool, include_subfolders);
    choice.include_subfolders = include_subfolders;
    QFETCH(QString, output_folder);
    choice.output_folder = output_folder;
    QFETCH(bool, long_edge);
    choice.long_edge = long_edge;
    QFETCH(QString, text);
    QCOMPARE(pelmora::describe_choice(choice), text);
}

// begin_results opens a run heading above the older ones, and add_result and add_outcome put a row
// at the top of the newest heading.
void ControlPanelTest::newest_result_on_top() {
    ControlPanel panel;
    panel.begin_results("Run at 10:00:00: width 1200, quality 90");
    panel.add_result("first.jpg", QSize(640, 480), "first_res1200.jpg");
    panel.begin_results("Run at 10:05:00: width 800, quality 75");
    panel.add_result("second.jpg", QSize(4000, 3000), "second_res800.jpg");
    panel.add_outcome("notes.txt", "skipped: not a JPEG");
    QTreeWidget* list = panel.result_list();
    // The four column titles, checked in order against the header item.
    const QStringList titles{"Filename", "Original Resolution", "Result", "Output"};
    for (int column = 0; column < titles.size(); ++column)
        QCOMPARE(list->headerItem()->text(column), titles[column]);
    // A heading per run, newest run on top, its rows under it, newest on top.
    QCOMPARE(list->topLevelItemCount(), 2);
    QTreeWidgetItem* newest = list->topLevelItem(0);
    QCOMPARE(newest->text(0), QString("Run at 10:05:00: width 800, quality 75"));
    // The heading spans every column, so its long text is not cut into the first column.
    QVERIFY(newest->isFirstColumnSpanned());
    QCOMPARE(newest->childCount(), 2);
    // Collects the texts of all four columns of a row for one comparison.
    auto row = [](QTreeWidgetItem* item) {
        QStringList cells;
        for (int column = 0; column < 4; ++column) cells << item->text(column);
        return cells;
    };
    // An outcome fills only the name and result columns. A result gets "W x H", "written" and the
    // output name.
    QCOMPARE(row(newest->child(0)), (QStringList{"notes.txt", "", "skipped: not a JPEG", ""}));
    QCOMPARE(row(newest->child(1)),
             (QStringList{"second.jpg", "4000 x 3000", "written", "second_res800.jpg"}));
    // The first run has moved down to the second top-level item and still holds its own row.
    QCOMPARE(row(list->topLevelItem(1)->child(0)),
             (QStringList{"first.jpg", "640 x 480", "written", "first_res1200.jpg"}));
}

// At a narrow, a middle and a wide panel width, each header section must be at least its size
// hint; a failure message names the column's title.
void ControlPanelTest::column_titles_never_cut() {
    ControlPanel panel;
    QHeaderView* header = panel.result_list()->header();
    for (int width : {300, 860, 1600}) {
        panel.resize(width, 260);
        for (int column = 0; column < header->count(); ++column)
            QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column),
                     qPrintable(panel.result_list()->headerItem()->text(column)));
    }
}

// Name, size and output columns are as wide as their cells (a run's heading spans the row and
// widens none); the result column takes the width left.
void ControlPanelTest::columns_fit_their_content() {
    // The panel is shown and exposed so that the list's viewport has its real width, which the sum
    // at the end is compared with.
    ControlPanel panel;
    panel.resize(1400, 400);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    const QString heading =
        "Run at 10:00:00: width 1600, quality 90, sRGB, raw files: Camera preview, don't "
        "enlarge, subfolders included, saved to /home/someone/pictures/holidays/smaller copies";
    const QString name = "holiday_by_the_sea_IMG_0001.jpg";
    const QString output = "holiday_by_the_sea_IMG_0001_res1600.jpg";
    panel.begin_results(heading);
    panel.add_result(name, QSize(6000, 4000), output);
    QTreeWidget* list = panel.result_list();
    QHeaderView* header = list->header();
    const QFontMetrics metrics = list->fontMetrics();
    // QTRY_VERIFY retries while the columns settle after the rows arrive. The name column fits the
    // file name, yet stays narrower than the spanned heading.
    QTRY_VERIFY(header->sectionSize(0) > metrics.horizontalAdvance(name));
    QVERIFY(header->sectionSize(0) < metrics.horizontalAdvance(heading));
    QVERIFY(header->sectionSize(1) > metrics.horizontalAdvance("Original Resolution"));
    QVERIFY(header->sectionSize(3) > metrics.horizontalAdvance(output));
    int sum = 0;
    for (int column = 0; column < header->count(); ++column) sum += header->sectionSize(column);
    // The sections fill the viewport exactly, with no gap and no horizontal overflow.
    QCOMPARE(sum, list->viewport()->width());
    // The result column absorbs the width left over, so it ends up wider than its own hint.
    QVERIFY(header->sectionSize(2) > header->sectionSizeHint(2));
}

// "shown" is what the edit holds after typing. Characters that are not digits are dropped as they
// are typed, but out-of-range numbers stay. "refusal" is the Process tooltip expected when the
// value is refused.
void ControlPanelTest::edits_take_only_their_range_data() {
    QTest::addColumn<bool>("width_edit");  // else the quality edit
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("refusal");  // the Process tooltip; "" when accepted

    QTest::newRow("quality 100") << false << "100"
                                 << "100"
                                 << "";
    QTest::newRow("quality 101") << false << "101"
                                 << "101"
                                 << "The quality 101 is not between 1 and 100";
    QTest::newRow("quality 0") << false << "0"
                               << "0"
                               << "The quality 0 is not between 1 and 100";
    QTest::newRow("quality empty") << false << ""
                                   << ""
                                   << "Type a quality from 1 to 100";
    // All three letters are dropped, leaving an empty edit, which gets the same prompt as an edit
    // left empty.
    QTest::newRow("quality letters") << false << "xyz"
                                     << ""
                                     << "Type a quality from 1 to 100";
    // The "a" is dropped between the digits, leaving 75, which is in range.
    QTest::newRow("quality 7a5") << false << "7a5"
                                 << "75"
                                 << "";
    QTest::newRow("width 12a") << true << "12a"
                               << "12"
                               << "";
    QTest::newRow("width 65500") << true << "65500"
                                 << "65500"
                                 << "";
    // 65501 is one past the limit and is kept visible with its reason, as 70000 and 0 are below.
    QTest::newRow("width 65501") << true << "65501"
                                 << "65501"
                                 << "The custom width 65501 is not between 1 and 65500 pixels";
    QTest::newRow("width 70000") << true << "70000"
                                 << "70000"
                                 << "The custom width 70000 is not between 1 and 65500 pixels";
    QTest::newRow("width 0") << true << "0"
                             << "0"
                             << "The custom width 0 is not between 1 and 65500 pixels";
    // "0640" is kept as typed and accepted; it reads back as 640.
    QTest::newRow("width leading zero") << true << "0640"
                                        << "0640"
                                        << "";
    // The minus sign is dropped, leaving "5", which is accepted.
    QTest::newRow("width sign") << true << "-5"
                                << "5"
                                << "";
}

// The edit is cleared first so that the typed text replaces the default value rather than adding
// to it.
void ControlPanelTest::edits_take_only_their_range() {
    QFETCH(bool, width_edit);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, refusal);
    ControlPanel panel;
    panel.initialise(AppSettings{});
    QLineEdit* edit = width_edit ? panel.custom_edit() : panel.quality_edit();
    edit->clear();
    QTest::keyClicks(edit, typed);
    // What was typed stays; a refused number is shown as such and keeps Process off.
    QCOMPARE(edit->text(), shown);
    // A row with no refusal text expects the value to be accepted.
    const bool accepted = refusal.isEmpty();
    QCOMPARE(panel.process_button()->isEnabled(), accepted);
    if (!accepted) QCOMPARE(panel.process_button()->toolTip(), refusal);
    // A refused value changes both the text and the background colour, and an accepted one has
    // neither.
    QCOMPARE(edit->palette().color(QPalette::Text) == pelmora::kRefusedText, !accepted);
    QCOMPARE(edit->palette().color(QPalette::Base) == pelmora::kRefusedBase, !accepted);
    // An accepted width reads back as the number shown, for example "0640" as 640 and "-5" typed
    // as 5.
    if (width_edit && accepted) QCOMPARE(panel.read_choice().width, shown.toInt());
    // Back to an accepted value, the field looks as the others again.
    edit->setText("90");
    // "90" is within both ranges (quality 1 to 100, width 1 to 65500), so either edit accepts it
    // and Process comes back on.
    QVERIFY(panel.process_button()->isEnabled());
    QVERIFY(edit->palette().color(QPalette::Text) != pelmora::kRefusedText);
}

// Saved qualities outside 1 to 100 are clamped when shown: 0 to 1, 101 to 100, -7 to 1. The edit
// then holds acceptable input.
void ControlPanelTest::damaged_saved_quality_shows_in_range() {
    for (const auto& [saved_quality, shown] :
         {std::pair{0, 1}, std::pair{101, 100}, std::pair{-7, 1}}) {
        AppSettings saved;
        saved.default_quality = saved_quality;
        ControlPanel panel;
        panel.initialise(saved);
        QCOMPARE(panel.quality_edit()->text(), QString::number(shown));
        QVERIFY(panel.quality_edit()->hasAcceptableInput());
    }
}

// Every button, line edit, combo box and slider in the panel needs a tooltip; a failure message
// names the widget's class.
void ControlPanelTest::every_control_explains_itself() {
    ControlPanel panel;
    panel.initialise(AppSettings{});
    for (QWidget* control : panel.findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control) ||
            qobject_cast<QComboBox*>(control) || qobject_cast<QSlider*>(control))
            QVERIFY2(!control->toolTip().isEmpty(), qPrintable(control->metaObject()->className()));
    }
    // The colour tooltips name the cost of each choice: sRGB has no subsampling and larger files,
    // YUV has 4:2:2 and smaller files.
    QVERIFY(panel.srgb_radio()->toolTip().contains("no colour subsampling"));
    QVERIFY(panel.srgb_radio()->toolTip().contains("larger files"));
    QVERIFY(panel.yuv_radio()->toolTip().contains("4:2:2"));
    QVERIFY(panel.yuv_radio()->toolTip().contains("smaller files"));
    QVERIFY(panel.custom_edit()->toolTip().contains("65500"));
    // What each raw choice costs, in the list's tooltip and in each entry's own.
    const QString raw = panel.raw_files_combo()->toolTip();
    // One pair per raw entry, in combo order. Both strings must appear in the combo's own tooltip
    // and in that entry's ToolTipRole data.
    const char* costs[][2] = {
        {"Decode: ", "slowest"}, {"Camera preview: ", "fast"}, {"Skip: ", "left alone"}};
    for (int i = 0; i < 3; ++i) {
        const QString entry = panel.raw_files_combo()->itemData(i, Qt::ToolTipRole).toString();
        for (const char* part : costs[i]) {
            QVERIFY2(raw.contains(part), part);
            QVERIFY2(entry.contains(part), part);
        }
    }
    QVERIFY(raw.contains("raw data is decoded"));
    QVERIFY(raw.contains("JPEG preview") && raw.contains("large enough"));
}

// Stop is off before any run. During a run, Stop is on and Process is off, and after the run the
// reverse holds again.
void ControlPanelTest::progress_and_stop_follow_the_run() {
    ControlPanel panel;
    panel.initialise(AppSettings{});
    QVERIFY(!panel.stop_button()->isEnabled());
    panel.set_process_enabled(false);
    panel.set_running(true);
    QVERIFY(panel.stop_button()->isEnabled());
    QVERIFY(!panel.process_button()->isEnabled());
    // set_progress(7, 120) writes "7 of 120" both as the bar's format text and in the label beside
    // it.
    panel.set_progress(7, 120);
    QCOMPARE(panel.progress_bar()->text(), QString("7 of 120"));
    // The count stands beside the bar, where its fill cannot cover it.
    QVERIFY(!panel.progress_bar()->isTextVisible());
    QCOMPARE(panel.progress_count_label()->text(), QString("7 of 120"));
    // 75500 ms is 75 whole seconds, shown as "1:15". 3725000 ms is 3725 s, or 1 h 2 min 5 s, shown
    // as "1:02:05".
    panel.set_elapsed(75500);
    QCOMPARE(panel.elapsed_label()->text(), QString("1:15"));
    panel.set_elapsed(3725000);
    QCOMPARE(panel.elapsed_label()->text(), QString("1:02:05"));
    // One click on the enabled Stop button emits stop_requested exactly once.
    QSignalSpy stops(&panel, &ControlPanel::stop_requested);
    QTest::mouseClick(panel.stop_button(), Qt::LeftButton);
    QCOMPARE(stops.count(), 1);
    panel.set_running(false);
    panel.set_process_enabled(true);
    QVERIFY(!panel.stop_button()->isEnabled());
    QVERIFY(panel.process_button()->isEnabled());
}

// The saved don't-enlarge, subfolders and existing output folder fill their controls, read back
// unchanged, and leave Process enabled.
void ControlPanelTest::output_choices() {
    QTemporaryDir out;
    AppSettings saved;
    saved.dont_enlarge = true;
    saved.output_folder = out.path();
    saved.include_subfolders = true;
    ControlPanel panel;
    panel.initialise(saved);
    QVERIFY(panel.no_enlarge_box()->isChecked());
    QVERIFY(panel.subfolders_box()->isChecked());
    QCOMPARE(panel.output_folder_edit()->text(), out.path());
    pelmora::PanelChoice choice = panel.read_choice();
    QVERIFY(choice.no_enlarge && choice.include_subfolders);
    QCOMPARE(choice.output_folder, out.path());
    QVERIFY(panel.process_button()->isEnabled());

    // Back to "beside the photos", then a folder chosen with the browse button.
    QSignalSpy changes(&panel, &ControlPanel::choice_changed);
    // The beside-photos button empties the folder, and the empty edit shows the placeholder
    // instead.
    QTest::mouseClick(panel.beside_photos_button(), Qt::LeftButton);
    QCOMPARE(panel.read_choice().output_folder, QString());
    QCOMPARE(panel.output_folder_edit()->placeholderText(), QString("beside the photos"));
    QString asked_from;
    // The chooser stands in for a folder dialog. It is asked starting from the home folder while
    // the edit is empty, and the trailing '/' it returns is gone when read back.
    panel.set_folder_chooser([&](const QString& start) {
        asked_from = start;
        return out.path() + "/";
    });
    QTest::mouseClick(panel.browse_button(), Qt::LeftButton);
    QCOMPARE(asked_from, QDir::homePath());
    QCOMPARE(panel.read_choice().output_folder, out.path());
    // A cancelled chooser returns an empty string, and the folder chosen before is kept.
    panel.set_folder_chooser([](const QString&) { return QString(); });  // cancelled
    QTest::mouseClick(panel.browse_button(), Qt::LeftButton);
    QCOMPARE(panel.read_choice().output_folder, out.path());
    // The three clicks (beside photos, browse, cancelled browse) record two choice_changed
    // signals.
    QCOMPARE(changes.count(), 2);

    // A folder that does not exist is shown so, but "Process" offers to create it.
    const QString missing = out.path() + "/missing";
    // A missing folder is marked in the refused text colour with an explanatory tooltip, but
    // Process stays enabled because it offers to create the folder.
    panel.output_folder_edit()->setText(missing);
    QVERIFY(panel.process_button()->isEnabled());
    QCOMPARE(panel.output_folder_edit()->toolTip(),
             "The folder " + missing + " does not exist: \"Process\" offers to create it");
    QCOMPARE(panel.output_folder_edit()->palette().color(QPalette::Text), pelmora::kRefusedText);
    // Made elsewhere, it is taken when the window is active again, without an edit.
    QVERIFY(QDir().mkpath(missing));
    // A WindowActivate event makes the panel check the folder again. Once it exists, the "refused"
    // property clears and the usual tooltip returns, with no edit needed.
    QEvent activated(QEvent::WindowActivate);
    QApplication::sendEvent(&panel, &activated);
    QCOMPARE(panel.output_folder_edit()->property("refused").toBool(), false);
    QCOMPARE(panel.output_folder_edit()->toolTip(),
             QString("Folder the converted photos are written to; empty: beside the photos"));
    // Removing the folder and activating again marks it refused once more.
    QVERIFY(QDir().rmdir(missing));
    QApplication::sendEvent(&panel, &activated);
    QCOMPARE(panel.output_folder_edit()->property("refused").toBool(), true);
}

// Saved mode strings map to the labels shown. An unknown mode and the default settings both show
// Decode.
void ControlPanelTest::raw_files_choice_data() {
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("shown");
    QTest::newRow("fresh settings") << AppSettings{}.camera_raw_files << "Decode";
    QTest::newRow("decode") << "decode"
                            << "Decode";
    QTest::newRow("preview") << "preview"
                             << "Camera preview";
    QTest::newRow("skip") << "skip"
                          << "Skip";
    QTest::newRow("unknown") << "thumbnail"
                             << "Decode";
}

// The modes array follows the combo's order, so the current index names the mode read_choice must
// return.
void ControlPanelTest::raw_files_choice() {
    QFETCH(QString, saved);
    QFETCH(QString, shown);
    AppSettings settings;
    settings.camera_raw_files = saved;
    ControlPanel panel;
    panel.initialise(settings);
    QComboBox* raw = panel.raw_files_combo();
    QCOMPARE(raw->count(), 3);
    QCOMPARE(raw->currentText(), shown);
    const QString modes[] = {"decode", "preview", "skip"};
    QCOMPARE(panel.read_choice().raw_files, modes[raw->currentIndex()]);
    // Every entry reads back as its mode, and a change by the user is saved as the others are.
    QSignalSpy changes(&panel, &ControlPanel::choice_changed);
    // Changing the index from code emits no choice_changed, so nothing is saved for it.
    for (int i = 0; i < 3; ++i) {
        raw->setCurrentIndex(i);
        QCOMPARE(panel.read_choice().raw_files, modes[i]);
    }
    QCOMPARE(changes.count(), 0);  // set by the program: nothing to save
    raw->setFocus();
    // The loop left index 2 (Skip). Key_Up as user input moves to index 1, "preview", and emits
    // one change.
    QTest::keyClick(raw, Qt::Key_Up);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(panel.read_choice().raw_files, QString("preview"));
}

void ControlPanelTest::resize_by_choice_data() {
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("shown");
    QTest::newRow("fresh settings") << AppSettings{}.resize_long_edge << "Width";
    QTest::newRow("long edge") << true << "Long edge";
}

// "Resize by:" shows the saved choice, reads back as the run's long_edge, names both entries
// in its tooltip, and a change by the user is saved as the others are.
void ControlPanelTest::resize_by_choice() {
    QFETCH(bool, saved);
    QFETCH(QString, shown);
    AppSettings settings;
    settings.resize_long_edge = saved;
    ControlPanel panel;
    panel.initialise(settings);
    QComboBox* resize_by = panel.resize_by_combo();
    QCOMPARE(resize_by->count(), 2);
    QCOMPARE(resize_by->currentText(), shown);
    QCOMPARE(panel.read_choice().long_edge, saved);
    const QString tip = resize_by->toolTip();
    QVERIFY2(tip.contains("Width: ") && tip.contains("Long edge: ") && tip.contains("portrait"),
             qPrintable(tip));
    QSignalSpy changes(&panel, &ControlPanel::choice_changed);
    for (int i = 0; i < 2; ++i) {
        resize_by->setCurrentIndex(i);
        QCOMPARE(panel.read_choice().long_edge, i == 1);
    }
    QCOMPARE(changes.count(), 0);  // set by the program: nothing to save
    resize_by->setFocus();
    // The loop left index 1 (Long edge). Key_Up as user input moves to Width, so long_edge reads
    // false, and one change is emitted.
    QTest::keyClick(resize_by, Qt::Key_Up);
    QCOMPARE(changes.count(), 1);
    QVERIFY(!panel.read_choice().long_edge);
}

// QTEST_MAIN creates the QApplication that the widgets need and runs each private slot. The moc
// include supplies the Q_OBJECT code for this class, which is defined in this file.
QTEST_MAIN(ControlPanelTest)
#include "control_panel_test.moc"
