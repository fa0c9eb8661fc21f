// The main window around the panel and the folder view: settings written as they change, the
// window's frame kept, the menu bar and its View menu, processing from the list's menu, and
// folders or files dropped on the window.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QToolButton>
#include <QComboBox>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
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

// Qt Test runs each private slot as a test and calls init before each one. A slot ending in _data
// fills the rows for the slot of the same name without that suffix, and that slot then runs once
// per row.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void settings_saved_as_they_change();
    void window_frame_kept();
    void output_choices_kept();
    void raw_choice_kept();
    void single_file_window_where_the_main_one_was();
    void single_raw_file_shown_and_processed();
    void space_toggles_the_menu_bar();
    void escape_toggles_full_screen_only_when_unused_data();
    void escape_toggles_full_screen_only_when_unused();
    void view_menu_switches_the_list();
    void view_choices_kept_data();
    void view_choices_kept();
    void process_this_file_from_the_list_menu_data();
    void process_this_file_from_the_list_menu();
    void run_menu_and_its_keys_data();
    void run_menu_and_its_keys();
    void about_names_version_and_licences();
    void dropping_a_folder_or_files();

private:
    // A non-empty single_file opens the window in single-file mode. The unique_ptr lets a braced
    // scope end one window's life before the settings file is read or reloaded.
    std::unique_ptr<MainWindow> open_window(const QString& single_file = {});
    // Returns the settings file's raw bytes. If the file cannot be opened it gives an empty array,
    // so every later contains check fails instead of erroring.
    QByteArray settings_text() const;
    // Compares the full text, including the & mnemonic marker. The first match is returned, or
    // nullptr; callers that call trigger on the result at once rely on the entry being there.
    QAction* find_action(QMenu* menu, const QString& text) const;

    // Replaced in init for every test, so no test sees another's folders or settings file.
    std::unique_ptr<QTemporaryDir> dir_;
    QString folder_;
    QString settings_file_;
};

// Builds photos, with an inner subfolder and three text files that are not photos. It then points
// the settings at a file inside the same temporary directory.
void MainWindowTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    folder_ = dir_->path() + "/photos";
    QVERIFY(QDir().mkpath(folder_ + "/inner"));
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        app_test::write_text_file(folder_ + '/' + name, "not a photo");
    // The returned path is what settings_text reads. Calling use_settings_in again later loads
    // that file anew, as a fresh start would.
    settings_file_ = app_test::use_settings_in(dir_->path());
}

std::unique_ptr<MainWindow> MainWindowTest::open_window(const QString& single_file) {
    WindowOptions options;
    options.home = dir_->path();
    options.single_file_path = single_file;
    return std::make_unique<MainWindow>(options);
}

QByteArray MainWindowTest::settings_text() const {
    QFile file(settings_file_);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QAction* MainWindowTest::find_action(QMenu* menu, const QString& text) const {
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Each check runs straight after its change with no wait, so saving has to happen synchronously as
// the choice changes. Lines are key=value ended by CRLF.
void MainWindowTest::settings_saved_as_they_change() {
    auto window = open_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    ControlPanel* panel = window->panel();
    // On the button's indicator: the rest of a wide radio button is not its hit area.
    QTest::mouseClick(panel->yuv_radio(), Qt::LeftButton, {},
                      QPoint(6, panel->yuv_radio()->height() / 2));
    // The click lands near the left edge and halfway down the button.
    QVERIFY(settings_text().contains("output_jpeg_color_space=yuv\r\n"));
    // Selecting all first makes the typed 55 replace the old value instead of being added to it.
    panel->quality_edit()->selectAll();
    QTest::keyClicks(panel->quality_edit(), "55");
    QVERIFY(settings_text().contains("default_quality=55\r\n"));
    QTest::keyClicks(panel->custom_edit(), "800");
    QVERIFY(settings_text().contains("output_resolution_x=800\r\n"));
    panel->custom_edit()->clear();  // an empty width is not saved over the last good one
    // Emitting choice_changed by hand forces a save while the width is empty; the earlier 800 has
    // to survive it.
    emit panel->choice_changed();
    QVERIFY(settings_text().contains("output_resolution_x=800\r\n"));
    // Changing choices alone writes no processed folder.
    QVERIFY(!settings_text().contains("last_processed_folder=" + folder_.toLocal8Bit()));
}

void MainWindowTest::window_frame_kept() {
    // Window geometry is set after show, and QTRY_COMPARE polls because the window system may
    // apply it later.
    const QRect frame(70, 80, 700, 500);
    {
        auto window = open_window();
        window->show();
        window->setGeometry(frame);
        QTRY_COMPARE(window->geometry(), frame);
        window->close();
    }
    // After close the file holds all four frame keys and also default_quality=90, which this test
    // never touched.
    const QByteArray text = settings_text();
    for (const char* line : {"window_x=70\r\n", "window_y=80\r\n", "window_width=700\r\n",
                             "window_height=500\r\n", "default_quality=90\r\n"})
        QVERIFY2(text.contains(line), line);
    // After the reload, both the loaded settings and a new window carry the 70, 80, 700 by 500
    // frame.
    app_test::use_settings_in(dir_->path());
    QCOMPARE(settings().window_geometry, frame);
    QCOMPARE(open_window()->geometry(), frame);

    // A frame no screen shows any more gives the usual place.
    settings().window_geometry = QRect(-30000, -30000, 700, 500);
    QCOMPARE(open_window()->geometry().size(), QSize(860, 620));
}

void MainWindowTest::output_choices_kept() {
    const QString out = dir_->path() + "/out";
    QVERIFY(QDir().mkpath(out));
    {
        auto window = open_window();
        window->show();
        ControlPanel* panel = window->panel();
        // Clicking Browse then calls this lambda instead of a folder dialog, and out becomes the
        // chosen folder.
        panel->set_folder_chooser([&](const QString&) { return out; });
        QTest::mouseClick(panel->browse_button(), Qt::LeftButton);
        QTest::mouseClick(panel->no_enlarge_box(), Qt::LeftButton);
        QTest::mouseClick(panel->subfolders_box(), Qt::LeftButton);
        // The combo is given focus first so that the key click changes its entry the way a user's
        // key press would.
        panel->resize_by_combo()->setFocus();
        QTest::keyClick(panel->resize_by_combo(),
                        Qt::Key_Down);  // "Long edge", as the user picks it
        // Saved as they change, as the other choices are.
        const QByteArray text = settings_text();
        // The folder line is compared as local 8-bit bytes, because the settings text is checked
        // as a byte array.
        for (const QByteArray& line :
             {QByteArray("dont_enlarge=1\r\n"), QByteArray("include_subfolders=1\r\n"),
              QByteArray("resize_long_edge=1\r\n"), "output_folder=" + out.toLocal8Bit() + "\r\n"})
            QVERIFY2(text.contains(line), line.constData());
    }
    // Reloaded from the file, the new window shows all four choices as saved.
    app_test::use_settings_in(dir_->path());
    auto window = open_window();
    QVERIFY(window->panel()->no_enlarge_box()->isChecked());
    QVERIFY(window->panel()->subfolders_box()->isChecked());
    QCOMPARE(window->panel()->resize_by_combo()->currentText(), QString("Long edge"));
    QCOMPARE(window->panel()->output_folder_edit()->text(), out);
    // Back to the defaults: the keys say so.
    QTest::mouseClick(window->panel()->beside_photos_button(), Qt::LeftButton);
    QTest::mouseClick(window->panel()->no_enlarge_box(), Qt::LeftButton);
    window->panel()->resize_by_combo()->setFocus();
    QTest::keyClick(window->panel()->resize_by_combo(), Qt::Key_Up);
    const QByteArray text = settings_text();
    QVERIFY(text.contains("output_folder=\r\n"));
    QVERIFY(text.contains("dont_enlarge=0\r\n"));
    QVERIFY(text.contains("resize_long_edge=0\r\n"));
}

void MainWindowTest::raw_choice_kept() {
    {
        auto window = open_window();
        window->show();
        QComboBox* raw = window->panel()->raw_files_combo();
        // With fresh settings the raw combo starts at Decode.
        QCOMPARE(raw->currentText(), QString("Decode"));
        emit window->panel()->choice_changed();  // another choice saved: the default is not
        QVERIFY(!settings_text().contains("camera_raw_files"));
        raw->setFocus();
        QTest::keyClick(raw, Qt::Key_Down);  // as the user picks the next entry
        QCOMPARE(raw->currentText(), QString("Camera preview"));
        QVERIFY(settings_text().contains("camera_raw_files=preview\r\n"));
    }
    app_test::use_settings_in(dir_->path());
    auto window = open_window();
    QComboBox* raw = window->panel()->raw_files_combo();
    QCOMPARE(raw->currentText(), QString("Camera preview"));
    // Selecting the folder and requesting a run creates a job at once. Its engine arguments,
    // joined with spaces, must carry the saved preview choice.
    window->folder_view()->tree()->select_this_folder(folder_);
    window->run_control()->request_process();
    QVERIFY(app_test::engine_arguments(*window->run_control()->job())
                .join(' ')
                .contains("-O rgb -X preview -L"));
    // Waits for the run to end before the combo is changed again and the window is destroyed.
    QTRY_VERIFY(!window->run_control()->running());
    raw->setFocus();
    // One more step down from Camera preview gives Skip, which is saved at once.
    QTest::keyClick(raw, Qt::Key_Down);
    QCOMPARE(raw->currentText(), QString("Skip"));
    QVERIFY(settings_text().contains("camera_raw_files=skip\r\n"));
}

void MainWindowTest::single_file_window_where_the_main_one_was() {
    // Written straight into the shared settings. The single-file window takes this top-left corner
    // but sizes itself to 860 by 520.
    settings().window_geometry = QRect(60, 40, 700, 560);
    const QString photo = folder_ + "/photo.jpg";
    // The 320 by 160 sample keeps a 2:1 shape, so its picture should come out 96 by 48.
    app_test::write_sample_photo(photo, 320, 160);
    auto window = open_window(photo);
    QCOMPARE(window->geometry(), QRect(60, 40, 860, 520));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The path stands clear of the edges, in the middle of its view beside the picture.
    auto* view = window->findChild<QGroupBox*>();
    auto* label = window->findChild<QLabel*>("single_file_path");
    auto* picture = window->findChild<QLabel*>("single_file_picture");
    QVERIFY(view && label && picture);
    // The label's rectangle is mapped into the group box's coordinates so its distances to the box
    // edges can be measured.
    const QRect in_view(label->mapTo(view, QPoint(0, 0)), label->size());
    QVERIFY(in_view.top() >= 16);
    QVERIFY(in_view.left() > picture->geometry().right());
    // The label's vertical centre must lie within 16 pixels of the middle of the box's contents.
    QVERIFY(qAbs(in_view.center().y() - view->contentsRect().center().y()) <= 16);
    // Polled, since the picture may be set only after show returns.
    QTRY_COMPARE(picture->pixmap().size(), QSize(96, 48));
    window->close();  // single-file mode does not move the main window's saved frame
    QCOMPARE(settings().window_geometry, QRect(60, 40, 700, 560));
}

// Started with a raw file: its preview beside its path, turned upright, and the file converted
// with the raw choice.
void MainWindowTest::single_raw_file_shown_and_processed() {
    // The 64 by 32 raw file's picture must come out 48 by 96, taller than wide.
    const QString raw = folder_ + "/shot.NEF";
    app_test::write_dark_corner_raw(raw, 64, 32, 6, QSize(320, 160));
    auto window = open_window(raw);
    window->show();
    auto* picture = window->findChild<QLabel*>("single_file_picture");
    QVERIFY(picture);
    QTRY_COMPARE(picture->pixmap().size(), QSize(48, 96));
    // No folder is selected. In single-file mode the request still makes a job whose last argument
    // is the raw file's path.
    window->run_control()->request_process();
    QVERIFY(window->run_control()->job());
    const QStringList vector = app_test::engine_arguments(*window->run_control()->job());
    // Settings are fresh in this test, so -X is followed by decode, the default raw choice.
    QCOMPARE(vector.mid(vector.indexOf("-X"), 2), (QStringList{"-X", "decode"}));
    QCOMPARE(vector.last(), raw);
    QTRY_VERIFY(!window->run_control()->running());
}

void MainWindowTest::space_toggles_the_menu_bar() {
    auto window = open_window();
    window->show();
    // The window must be active for key clicks to reach it as shortcuts.
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QVERIFY(window->menu_bar()->isVisible());
    // Space is sent to the folder tree, where it toggles the menu bar.
    window->folder_view()->tree()->setFocus();
    QTest::keyClick(window->folder_view()->tree(), Qt::Key_Space);
    QVERIFY(!window->menu_bar()->isVisible());
    QTest::keyClick(window->folder_view()->tree(), Qt::Key_Space);
    QVERIFY(window->menu_bar()->isVisible());
    // Typing in an edit is not a shortcut.
    QTest::keyClick(window->panel()->custom_edit(), Qt::Key_Space);
    QVERIFY(window->menu_bar()->isVisible());
}

// Each row says whether the preset list is open when Escape arrives, and whether the window should
// then be full screen.
void MainWindowTest::escape_toggles_full_screen_only_when_unused_data() {
    QTest::addColumn<bool>("popup");  // the width presets' list open when Escape comes
    QTest::addColumn<bool>("full_screen");
    QTest::newRow("closes the preset list") << true << false;
    QTest::newRow("reaches the window") << false << true;
}

void MainWindowTest::escape_toggles_full_screen_only_when_unused() {
    QFETCH(bool, popup);
    auto window = open_window();
    window->show();
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QComboBox* presets = window->panel()->preset_combo();
    presets->setFocus();
    // With the popup open, Escape only closes the list and the window stays as it was. Otherwise
    // Escape reaches the window and turns full screen on.
    if (popup) {
        presets->showPopup();
        QTRY_VERIFY(QApplication::activePopupWidget());
        // Keys go where the popup's focus is, as with a real keyboard.
        QWidget* focus = QApplication::activePopupWidget()->focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus, Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
    } else {
        QTest::keyClick(presets, Qt::Key_Escape);
    }
    QFETCH(bool, full_screen);
    // Polled, because the change to full screen may come later.
    QTRY_COMPARE(window->isFullScreen(), full_screen);
}

void MainWindowTest::view_menu_switches_the_list() {
    auto window = open_window();
    QMenu* view = nullptr;
    // The View menu is found by its exact text. If more than one entry matched, the last would
    // win.
    for (QAction* entry : window->menu_bar()->actions())
        if (entry->text() == "&View") view = entry->menu();
    QVERIFY(view);
    FolderView* folders = window->folder_view();
    find_action(view, "Lar&ge Icons")->trigger();
    QCOMPARE(folders->view_mode(), ViewMode::kLargeIcons);
    find_action(view, "&List")->trigger();
    QCOMPARE(folders->view_mode(), ViewMode::kList);
    // The list's own view popup and the menu bar agree.
    std::unique_ptr<QMenu> popup(folders->create_view_menu());
    find_action(popup.get(), "&Details")->trigger();
    // Details from the popup shows as checked in the menu bar, and List as unchecked, so the two
    // menus share one checked mode.
    QVERIFY(find_action(view, "&Details")->isChecked());
    QVERIFY(!find_action(view, "&List")->isChecked());
}

// The mode column holds an int cast of ViewMode, because the settings file stores the mode as that
// number.
void MainWindowTest::view_choices_kept_data() {
    QTest::addColumn<QString>("mode_text");  // chosen in the View menu
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("list, hidden shown") << "&List" << int(ViewMode::kList) << true;
    QTest::newRow("large icons") << "Lar&ge Icons" << int(ViewMode::kLargeIcons) << false;
    QTest::newRow("details, hidden shown") << "&Details" << int(ViewMode::kDetails) << true;
}

void MainWindowTest::view_choices_kept() {
    QFETCH(QString, mode_text);
    QFETCH(int, mode);
    QFETCH(bool, hidden);
    // Made before any window opens, so the tree can list it when hidden folders are shown.
    QVERIFY(QDir().mkpath(folder_ + "/.hidden_folder"));
    {
        auto window = open_window();
        // A fresh start shows Details, with hidden files not shown.
        QCOMPARE(window->folder_view()->view_mode(), ViewMode::kDetails);
        QMenu* view = nullptr;
        for (QAction* entry : window->menu_bar()->actions())
            if (entry->text() == "&View") view = entry->menu();
        QVERIFY(view);
        QAction* show_hidden = find_action(view, "Show &Hidden Files");
        QVERIFY(show_hidden && !show_hidden->isChecked());
        // The window first switches to some other mode, so choosing mode_text is always a change
        // from the current mode.
        find_action(view, "&Details" == mode_text ? "&List" : "&Details")->trigger();
        find_action(view, mode_text)->trigger();
        if (hidden) show_hidden->trigger();
        QCOMPARE(window->folder_view()->show_hidden(), hidden);
    }
    const QByteArray text = settings_text();
    // The number saved for view_mode is the int value of the chosen mode.
    QVERIFY(text.contains("view_mode=" + QByteArray::number(mode) + "\r\n"));
    QCOMPARE(text.contains("show_hidden_files=1\r\n"), hidden);
    // As the next start finds them.
    app_test::use_settings_in(dir_->path());
    auto window = open_window();
    QCOMPARE(int(window->folder_view()->view_mode()), mode);
    QCOMPARE(window->folder_view()->show_hidden(), hidden);
    window->folder_view()->tree()->select_this_folder(folder_);
    // The selected folder has a parent item, so it is not at the top level of the tree.
    QCOMPARE(window->folder_view()->tree()->currentItem()->parent() != nullptr, true);
    // Expanding the photos item lists its subfolders.
    QTreeWidgetItem* photos = window->folder_view()->tree()->currentItem();
    photos->setExpanded(true);
    QCOMPARE(photos->childCount(), hidden ? 2 : 1);  // .hidden_folder and inner
}

void MainWindowTest::run_menu_and_its_keys_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("keys");
    QTest::newRow("process") << "&Process"
                             << "Ctrl+Return";
    QTest::newRow("stop") << "&Stop"
                          << "Ctrl+.";
}

void MainWindowTest::run_menu_and_its_keys() {
    QFETCH(QString, entry);
    QFETCH(QString, keys);
    auto window = open_window();
    QMenu* run = nullptr;
    QMenu* file = nullptr;
    for (QAction* menu : window->menu_bar()->actions()) {
        if (menu->text() == "&Run") run = menu->menu();
        if (menu->text() == "&File") file = menu->menu();
    }
    QVERIFY(run && file);
    QAction* action = find_action(run, entry);
    QVERIFY(action);
    // The menu entry carries the row's shortcut.
    QCOMPARE(action->shortcut(), QKeySequence(keys));
    QVERIFY(!find_action(file, entry));  // moved out of the File menu
    // The button's tooltip names the keys.
    const QString native = QKeySequence(keys).toString(QKeySequence::NativeText);
    QPushButton* button =
        entry == "&Process" ? window->panel()->process_button() : window->panel()->stop_button();
    QVERIFY2(button->toolTip().contains(native), qPrintable(button->toolTip()));
    // Only Process goes on to start a run with its keys.
    if (entry != "&Process") return;
    // The keys start a run from anywhere in the window.
    window->folder_view()->tree()->select_this_folder(folder_);
    window->show();
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QVERIFY(!window->run_control()->job());
    // The keys are sent to the file list, not the button, so the run starts from elsewhere in the
    // window.
    QTest::keyClick(window->folder_view()->list(), Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(window->run_control()->job());
    QTRY_VERIFY(!window->run_control()->running());
}

void MainWindowTest::about_names_version_and_licences() {
    auto window = open_window();
    window->show();
    QMenu* help = nullptr;
    for (QAction* menu : window->menu_bar()->actions())
        if (menu->text() == "&Help") help = menu->menu();
    QVERIFY(help);
    // Triggering the entry opens a message box named about, found below as a child of the window.
    find_action(help, "&About Pelmora")->trigger();
    auto* box = window->findChild<QMessageBox*>("about");
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    QCOMPARE(box->windowTitle(), QString("About Pelmora"));
    const QString text = box->text();
    // Each listed piece must appear somewhere in the box's text.
    for (const char* part :
         {"Pelmora 1.2.0", "JPEG photos and camera raw files", "under the MIT licence", "Qt ",
          "LGPL v3", "libjpeg-turbo", "IJG", "BSD-style", "HEIF, TIFF, PNG and WebP", "libheif",
          "libtiff", "libpng", "libwebp", "Little CMS"})
        QVERIFY2(text.contains(part), part);
    QVERIFY(!text.contains("GoogleTest"));  // used by the tests only
    // The window title gives the same version as the box text.
    QCOMPARE(window->windowTitle(), QString("Pelmora v1.2.0"));
    // Accepting closes the box before the window is destroyed.
    box->accept();
}

void MainWindowTest::process_this_file_from_the_list_menu_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("any file") << "b.txt";
    QTest::newRow("camera raw file") << "shot.NEF";  // whatever its name, the engine decides
}

void MainWindowTest::process_this_file_from_the_list_menu() {
    QFETCH(QString, name);
    // The raw file is written for both rows, so the list holds shot.NEF whichever row runs.
    app_test::write_dark_corner_raw(folder_ + "/shot.NEF", 64, 32, 1);
    auto window = open_window();
    window->folder_view()->tree()->select_this_folder(folder_);
    FileListModel* model = window->folder_view()->list()->file_model();
    std::unique_ptr<QMenu> menu(
        window->folder_view()->create_item_menu(model->index(model->row_of(name), 0)));
    find_action(menu.get(), "&Process this file")->trigger();
    // The run is already going straight after the trigger, and its last argument is the chosen
    // file's full path.
    QVERIFY(window->run_control()->running());
    QCOMPARE(app_test::engine_arguments(*window->run_control()->job()).last(),
             folder_ + '/' + name);
    QTRY_VERIFY(!window->run_control()->running());
    // Only that one file is counted as input, though the folder holds others.
    QCOMPARE(window->run_control()->inputs_total(), 1);
}

void MainWindowTest::dropping_a_folder_or_files() {
    auto window = open_window();
    window->show();
    // Sends a drag enter event first. If that is refused, no drop is sent and false is returned;
    // otherwise the result is whether the drop was accepted.
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPointF at(10, 10);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &dropped);
        return dropped.isAccepted();
    };
    FolderTree* tree = window->folder_view()->tree();
    FileList* list = window->folder_view()->list();

    // Dropping a folder moves both the tree and the list to it, and no file is selected (index
    // -1).
    QVERIFY(drop({QUrl::fromLocalFile(folder_)}));
    QCOMPARE(FolderTree::item_path(tree->currentItem()), folder_);
    QCOMPARE(list->current_folder_path(), folder_);
    QCOMPARE(list->first_selected_file().index, -1);

    QVERIFY(drop({QUrl::fromLocalFile(folder_ + "/inner")}));
    QCOMPARE(list->current_folder_path(), folder_ + "/inner");

    // Dropping files opens their folder and selects those files in order, a.txt then c.txt. The
    // process button's text changes to match; it is polled because the change may come later.
    QVERIFY(
        drop({QUrl::fromLocalFile(folder_ + "/a.txt"), QUrl::fromLocalFile(folder_ + "/c.txt")}));
    QCOMPARE(list->current_folder_path(), folder_);
    QCOMPARE(list->first_selected_file().name, QString("a.txt"));
    QCOMPARE(list->next_selected_file(list->first_selected_file().index).name, QString("c.txt"));
    QTRY_COMPARE(window->panel()->process_button()->text(), QString("Process Selected Files"));

    QVERIFY(!drop({QUrl("https://example.com/photo.jpg")}));  // only local files
    // A local path that does not exist is refused too.
    QVERIFY(!drop({QUrl::fromLocalFile(dir_->path() + "/missing")}));
}

// Creates the application object and runs every private slot of the class.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
