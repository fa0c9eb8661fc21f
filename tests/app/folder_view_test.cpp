// The folder tree and the file list: folders only in the tree, non-hidden files in the list,
// and opening a folder by its path from its top-level ancestor down.
#include <QDateTime>
#include <QDir>
#include <QHeaderView>
#include <QImageReader>
#include <QFile>
#include <QAction>
#include <QItemSelectionModel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "app/folder_view.h"
#include "app/pane_support.h"
#include "app/thumbnails.h"
#include "engine/formats/image_file.h"
#include "engine/image/picture.h"
#include "tests/app/app_test_support.h"
#include "tests/engine/fixtures/image_files.h"

using pelmora::FileList;
using pelmora::FileListModel;
using pelmora::FolderTree;
using pelmora::FolderView;
using pelmora::ViewMode;

// Each slot runs against a fresh scratch folder tree and a fresh FolderView built by init(), so no
// row sees files, selections or view modes left by another; the paths compared are always absolute
// paths under that scratch folder.
class FolderViewTest : public QObject {
    Q_OBJECT
private slots:
    // QTest runs this before every test function and before every data row, so each row starts
    // from the same tree: home with photos/2009/march, a hidden folder, an empty folder and
    // notes.txt; disk with archive/old; and elsewhere, which lies under neither root.
    void init();
    void roots_home_first();
    void hidden_entries_only_when_asked_data();
    void hidden_entries_only_when_asked();
    void expanding_rebuilds_children();
    void select_this_folder_data();
    void select_this_folder();
    void list_columns_and_cells();
    void choosing_a_folder_fills_the_list();
    void selected_files_in_index_order();
    void names_in_name_order_data();
    void names_in_name_order();
    void list_sorts_by_every_column_data();
    void list_sorts_by_every_column();
    void sorted_list_follows_the_disk();
    void sizes_in_units_data();
    void sizes_in_units();
    void list_follows_the_disk();
    void tree_follows_the_disk();
    void view_modes();
    void large_icons_show_pictures();
    void image_files_show_pictures_and_dimensions();
    void thumbnails_turned_as_viewers_show_them_data();
    void thumbnails_turned_as_viewers_show_them();
    void raw_files_listed_with_size_and_date();
    void raw_thumbnails_turned_as_viewers_show_them_data();
    void raw_thumbnails_turned_as_viewers_show_them();
    void raw_decode_for_a_picture_is_bounded();
    void large_icons_show_raw_pictures();
    void undecodable_raw_files_show_as_camera_raw();
    void small_icons_show_the_same_pictures_data();
    void small_icons_show_the_same_pictures();
    void item_menu_actions();
    void dragging_gives_file_urls();
    void opening_without_a_program_says_so();
    void names_readable_in_every_view_data();
    void names_readable_in_every_view();
    void large_icon_captions_line_up();

private:
    // Matches the action's whole text, mnemonic ampersand included (e.g. "&List"), and returns
    // nullptr when no action has it, so a renamed menu entry makes the caller dereference null.
    QAction* action_named(QMenu* menu, const QString& text) const;
    // Builds an absolute path by plain joining, so path("home/photos/") keeps its trailing slash;
    // the select_this_folder rows rely on that to pass a slash through.
    QString path(const QString& relative) const { return dir_->path() + '/' + relative; }
    QStringList child_texts(QTreeWidgetItem* item) const;
    // Replaced in each init(), which destroys the previous scratch folder and everything a test
    // wrote into it.
    std::unique_ptr<QTemporaryDir> dir_;
    // Replaced in each init() as well; the old view and its models go with it, so selections, view
    // modes and url openers never carry over.
    std::unique_ptr<FolderView> view_;
};

void FolderViewTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // Only folders are made here; notes.txt below is the one file every row starts with, and tests
    // that count rows in home include it (e.g. "a b c d notes.txt").
    for (const char* folder : {"home/photos/2009/march", "home/.hidden_folder", "home/empty",
                               "disk/archive/old", "elsewhere"})
        QVERIFY(QDir().mkpath(path(folder)));
    app_test::write_text_file(path("home/notes.txt"), "x");
    view_ = std::make_unique<FolderView>();
    // home becomes the first top-level item and each extra root follows in the order given, which
    // roots_home_first checks.
    view_->tree()->init_roots(path("home"), {path("disk")});
}

// Reads only the children already built under the item, so it shows what the tree holds now, not
// what is on disk; tests expand the item or wait with QTRY before calling it.
QStringList FolderViewTest::child_texts(QTreeWidgetItem* item) const {
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
    return texts;
}

void FolderViewTest::roots_home_first() {
    FolderTree* tree = view_->tree();
    QCOMPARE(tree->topLevelItemCount(), 2);
    QCOMPARE(FolderTree::item_path(tree->topLevelItem(0)), path("home"));
    QCOMPARE(FolderTree::item_path(tree->topLevelItem(1)), path("disk"));
    QCOMPARE(tree->topLevelItem(0)->childCount(), 0);  // read only when expanded
}

// Both rows expect names sorted, with entries whose name starts with a dot left out unless shown;
// "notes.txt" is the only non-hidden file in home.
void FolderViewTest::hidden_entries_only_when_asked_data() {
    QTest::addColumn<bool>("show_hidden");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("hidden left out (the default)")
        << false << QStringList{"empty", "photos"} << QStringList{"notes.txt"};
    // Folders and files come back in name order with the dot names first, e.g. ".hidden_folder"
    // before "empty".
    QTest::newRow("hidden shown") << true << QStringList{".hidden_folder", "empty", "photos"}
                                  << QStringList{".hidden.txt", "notes.txt"};
}

void FolderViewTest::hidden_entries_only_when_asked() {
    QFETCH(bool, show_hidden);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    // Written after init() and so after the list was built, which is why the list is populated
    // again below before the choice is made.
    app_test::write_text_file(path("home/.hidden.txt"), "x");
    // Hidden entries start off, so the false row exercises the default without calling
    // set_show_hidden on a fresh view.
    QVERIFY(!view_->show_hidden());
    QTreeWidgetItem* home = view_->tree()->topLevelItem(0);
    home->setExpanded(true);
    view_->list()->populate(path("home"));
    // The tree and the list follow one choice, also for what they already show.
    view_->set_show_hidden(show_hidden);
    // Reads column 0 of every row from the list's own model, in row order, so the comparison also
    // checks the order.
    auto list_names = [this] {
        QStringList names;
        FileListModel* model = view_->list()->file_model();
        for (int row = 0; row < model->rowCount(); ++row)
            names << model->data(model->index(row, 0), Qt::DisplayRole).toString();
        return names;
    };
    // Checked right after the switch, without re-reading: items already built under home and rows
    // already in the list must follow the new choice.
    QCOMPARE(child_texts(home), folders);
    QCOMPARE(list_names(), files);
    // Collapsing and expanding re-reads the folder, so this shows the choice also holds for
    // entries read afresh.
    home->setExpanded(false);
    home->setExpanded(true);
    view_->list()->populate(path("home"));
    QCOMPARE(child_texts(home), folders);
    QCOMPARE(list_names(), files);
    // Only folders with sub-folders announce children before they are read.
    QTreeWidgetItem* photos = home->child(folders.indexOf("photos"));
    // photos holds the 2009 folder, so it shows an expander before it is read; empty has no
    // sub-folder and shows none.
    QTreeWidgetItem* empty = home->child(folders.indexOf("empty"));
    QCOMPARE(photos->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    QCOMPARE(empty->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

// Expanding is what reads a folder, so a collapse followed by an expand must pick up a folder
// added and a folder removed in between.
void FolderViewTest::expanding_rebuilds_children() {
    QTreeWidgetItem* home = view_->tree()->topLevelItem(0);
    home->setExpanded(true);
    QVERIFY(QDir().mkpath(path("home/added")));
    QVERIFY(QDir(path("home/empty")).removeRecursively());
    home->setExpanded(false);
    home->setExpanded(true);
    // The new list is in name order: "added" before "photos", and "empty" is gone because it was
    // deleted while home was open.
    QCOMPARE(child_texts(home), (QStringList{"added", "photos"}));
}

// Each row names a folder under the scratch folder, the value select_this_folder should return,
// and which folder should then be current.
void FolderViewTest::select_this_folder_data() {
    QTest::addColumn<QString>("target");  // relative to the scratch folder; "" = the home root
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("selected");  // "" = nothing selected

    QTest::newRow("nested in home") << "home/photos/2009/march" << 1 << "home/photos/2009/march";
    QTest::newRow("under a mount") << "disk/archive/old" << 1 << "disk/archive/old";
    QTest::newRow("a root itself") << "disk" << 1 << "disk";
    // The trailing slash is dropped in the comparison, so "home/photos/" must land on the same
    // item as "home/photos".
    QTest::newRow("trailing slash") << "home/photos/" << 1 << "home/photos";
    // An empty request is passed as a null QString (see select_this_folder) and selects the home
    // root.
    QTest::newRow("empty means home") << "" << 1 << "home";
    // elsewhere lies under neither root, so nothing is selected and the returned value must be
    // exactly the number in this row.
    QTest::newRow("no known ancestor") << "elsewhere" << -20 << "";
    // The parent exists but the folder does not: the row expects 1 as the result while no item
    // becomes current.
    QTest::newRow("missing folder") << "home/photos/none" << 1 << "";
}

void FolderViewTest::select_this_folder() {
    QFETCH(QString, target);
    QFETCH(QString, selected);
    FolderTree* tree = view_->tree();
    // An empty target stays a null QString rather than the scratch folder's own path with a slash.
    const QString request = target.isEmpty() ? QString() : path(target);
    // QTEST compares the returned int with this row's "result" column.
    QTEST(tree->select_this_folder(request), "result");
    if (selected.isEmpty()) {
        QVERIFY(tree->currentItem() == nullptr);
        return;
    }
    QTreeWidgetItem* item = tree->currentItem();
    QVERIFY(item);
    QCOMPARE(FolderTree::item_path(item), path(selected));
    // Every ancestor of the chosen item, the item itself included, must be expanded so the item is
    // visible.
    for (QTreeWidgetItem* up = item; up; up = up->parent()) QVERIFY(up->isExpanded());
    // Choosing the folder fills the list with it.
    QCOMPARE(view_->list()->current_folder_path(), path(selected));

    // A folder made after its parent was read is still found.
    QVERIFY(QDir().mkpath(path(selected) + "/new/deeper"));
    // new/deeper did not exist when the chosen folder's children were read, so finding it requires
    // reading the path again from the chosen folder down.
    QCOMPARE(tree->select_this_folder(path(selected) + "/new/deeper"), 1);
    QCOMPARE(FolderTree::item_path(tree->currentItem()), path(selected) + "/new/deeper");
}

// Three files are written: two plain ones and one hidden; the photos folder also holds the 2009
// sub-folder, which the list must not show.
void FolderViewTest::list_columns_and_cells() {
    const QString folder = path("home/photos");
    app_test::write_text_file(folder + "/b_photo.jpg", "12345");
    app_test::write_text_file(folder + "/a_empty.txt", "");
    // Hidden by its leading dot, so it is not among the two rows counted below.
    app_test::write_text_file(folder + "/.hidden.jpg", "secret");
    QFile dated(folder + "/b_photo.jpg");
    QVERIFY(dated.open(QIODevice::ReadWrite));
    // A fixed UTC modification time, so the expected Modified text can be built from the same
    // value independent of when the test runs.
    QVERIFY(dated.setFileTime(QDateTime(QDate(2009, 3, 7), QTime(23, 30), Qt::UTC),
                              QFileDevice::FileModificationTime));
    dated.close();

    FileList* list = view_->list();
    list->populate(folder);
    FileListModel* model = list->file_model();
    QCOMPARE(model->columnCount(), 5);
    const QStringList titles{"Name", "Type", "Size", "Modified", "Dimensions"};
    for (int c = 0; c < 5; ++c)
        QCOMPARE(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), titles[c]);
    // Rows: a_empty.txt and b_photo.jpg, in name order; the 2009 folder and .hidden.jpg are left
    // out.
    QCOMPARE(model->rowCount(), 2);  // no folders, no hidden files
    auto cell = [model](int row, int column) {
        return model->data(model->index(row, column), Qt::DisplayRole).toString();
    };
    QCOMPARE(cell(0, FileListModel::kName), QString("a_empty.txt"));
    // A zero-byte file shows an empty Size cell, as size_text(0) returns "" in sizes_in_units.
    QCOMPARE(cell(0, FileListModel::kSize), QString());
    QCOMPARE(cell(1, FileListModel::kName), QString("b_photo.jpg"));
    // "12345" is five bytes, below a kilobyte, so it stays in bytes.
    QCOMPARE(cell(1, FileListModel::kSize), QString("5 bytes"));
    // Local time, with the time of day, in the locale's short form.
    const QDateTime written(QDate(2009, 3, 7), QTime(23, 30), Qt::UTC);
    QCOMPARE(cell(1, FileListModel::kModified),
             QLocale().toString(written.toLocalTime(), QLocale::ShortFormat));
    // The type comes from the file's name: its content is only "12345", and the Dimensions cell
    // below stays empty because no picture can be read from it.
    QCOMPARE(cell(1, FileListModel::kType), QString("JPEG image"));
    QCOMPARE(cell(1, FileListModel::kDimensions), QString());  // no picture in it
}

// notes.txt stays in home, so photos holds exactly one listed file: one.jpg.
void FolderViewTest::choosing_a_folder_fills_the_list() {
    app_test::write_text_file(path("home/photos/one.jpg"), "1");
    FolderTree* tree = view_->tree();
    tree->topLevelItem(0)->setExpanded(true);
    // Index 1 is photos because the children of home are "empty", "photos" in name order with the
    // hidden folder left out by default.
    tree->setCurrentItem(tree->topLevelItem(0)->child(1));  // photos
    QCOMPARE(view_->list()->current_folder_path(), path("home/photos"));
    QCOMPARE(view_->list()->file_model()->rowCount(), 1);
    // A folder that cannot be listed any more still becomes the current one; the rows stay.
    view_->list()->populate(path("home/gone"));
    // home/gone was never created; the row count stays at 1, so the rows of photos remain after
    // the failed listing.
    QCOMPARE(view_->list()->current_folder_path(), path("home/gone"));
    QCOMPARE(view_->list()->file_model()->rowCount(), 1);
}

// Rows are a.jpg, b.jpg, c.jpg, d.jpg and notes.txt in name order, so row numbers below map to
// those names.
void FolderViewTest::selected_files_in_index_order() {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        app_test::write_text_file(path("home/") + name, "x");
    FileList* list = view_->list();
    list->populate(path("home"));  // a b c d notes.txt
    // With nothing selected the index is -1.
    QCOMPARE(list->first_selected_file().index, -1);
    QItemSelectionModel* selection = list->selectionModel();
    auto select_row = [&](int row) {
        selection->select(list->file_model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    // Rows are selected in the order 3 then 1, so the results below show the walk follows row
    // order, not the order of selection.
    select_row(3);
    select_row(1);
    // The lowest selected row wins: row 1, b.jpg, though row 3 was selected first.
    QCOMPARE(list->first_selected_file().index, 1);
    QCOMPARE(list->first_selected_file().name, QString("b.jpg"));
    QCOMPARE(list->next_selected_file(1).index, 3);
    QCOMPARE(list->next_selected_file(1).name, QString("d.jpg"));
    // d.jpg at row 3 is the last selected row, so asking past it gives -1, which is what ends a
    // walk over the selection.
    QCOMPARE(list->next_selected_file(3).index, -1);
    // Extended selection is what lets the user pick several files with Ctrl and Shift, as the
    // two-row selection above does by code.
    QVERIFY(list->selectionMode() == QAbstractItemView::ExtendedSelection);
}

// Each row gives a column, how many times its header is clicked, and the name order expected
// afterwards.
void FolderViewTest::list_sorts_by_every_column_data() {
    QTest::addColumn<int>("column");  // the header clicked
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QStringList>("order");
    // Name order compares digit runs by value and sets case aside: IMG_1 < img_2 < IMG_10 and
    // "A.png" < "b.txt".
    const QStringList by_name{"A.png", "b.txt", "IMG_1.jpg", "img_2.jpg", "IMG_10.jpg"};
    QStringList reversed = by_name;
    std::reverse(reversed.begin(), reversed.end());
    // No clicks: the list starts sorted by name, ascending.
    QTest::newRow("name, at first") << int(FileListModel::kName) << 0 << by_name;
    QTest::newRow("name, downwards") << int(FileListModel::kName) << 1 << reversed;
    // One click sorts a new column ascending, here by bytes: 1 (IMG_1), 3 (IMG_10), 900 (A.png),
    // 1536 (img_2), 2000 (b.txt).
    QTest::newRow("size in bytes")
        << int(FileListModel::kSize) << 1
        << QStringList{"IMG_1.jpg", "IMG_10.jpg", "A.png", "img_2.jpg", "b.txt"};
    // A second click on the same header turns the order round, largest first.
    QTest::newRow("size, downwards")
        << int(FileListModel::kSize) << 2
        << QStringList{"b.txt", "img_2.jpg", "A.png", "IMG_10.jpg", "IMG_1.jpg"};
    // Oldest first, using the years given for each file in the test body.
    QTest::newRow("time of change")
        << int(FileListModel::kModified) << 1
        << QStringList{"img_2.jpg", "A.png", "b.txt", "IMG_10.jpg", "IMG_1.jpg"};
    // Equal types fall back to name order, so the three JPEG files come out as IMG_1, img_2,
    // IMG_10.
    QTest::newRow("type, then name")
        << int(FileListModel::kType) << 1
        << QStringList{"IMG_1.jpg", "img_2.jpg", "IMG_10.jpg", "b.txt", "A.png"};
}

// Each file gets a size and a modification time chosen so that sorting by each column gives a
// different order, and sorting by a cell's text would give a wrong one.
void FolderViewTest::list_sorts_by_every_column() {
    QFETCH(int, column);
    QFETCH(int, clicks);
    // Sizes whose texts sort otherwise ("1,536 bytes" shows as "2 kB"); times a year apart.
    const std::pair<const char*, int> files[] = {
        {"IMG_10.jpg", 3}, {"img_2.jpg", 1536}, {"IMG_1.jpg", 1}, {"b.txt", 2000}, {"A.png", 900}};
    // Paired with files[] by index: IMG_10 gets the first year, img_2 the second, and so on.
    const int years[] = {2012, 2009, 2015, 2011, 2010};
    for (size_t i = 0; i < std::size(files); ++i) {
        const QString name = path("home/") + files[i].first;
        app_test::write_text_file(name, QByteArray(files[i].second, 'x'));
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime(QDate(years[i], 1, 1), QTime(12, 0), Qt::UTC),
                                 QFileDevice::FileModificationTime));
    }
    // notes.txt is removed so only the five files above are listed and the expected orders hold
    // all five rows.
    QFile::remove(path("home/notes.txt"));
    FileList* list = view_->list();
    // The header must be on screen for the mouse clicks below to reach its sections.
    view_->show();
    list->populate(path("home"));
    // One name matches, so one row is selected; the final check shows that selection moves with
    // its row when the order changes.
    QCOMPARE(list->select_names({"img_2.jpg"}), 1);
    QHeaderView* header = list->header();
    for (int i = 0; i < clicks; ++i) {
        // Clicks the middle of the section at its place in the viewport, so the click lands on
        // that column whatever its width.
        const QPoint middle(
            header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
            header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middle);
    }
    FileListModel* model = list->file_model();
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->data(model->index(row, 0), Qt::DisplayRole).toString();
    QTEST(names, "order");
    // img_2.jpg stays selected in every order, though its row changes.
    QCOMPARE(list->first_selected_file().name, QString("img_2.jpg"));  // the selection moves along
}

// Both files hold one byte, so by size they tie and fall back to name order: IMG_1 before IMG_10.
void FolderViewTest::sorted_list_follows_the_disk() {
    const QString folder = path("home/photos");
    for (const char* name : {"IMG_1.jpg", "IMG_10.jpg"})
        app_test::write_text_file(folder + '/' + name, "x");
    FileList* list = view_->list();
    list->populate(folder);
    // Sorting by size ascending; rows added or changed later must land in this order, not be
    // appended.
    list->sortByColumn(FileListModel::kSize, Qt::AscendingOrder);
    QCOMPARE(list->select_names({"IMG_10.jpg"}), 1);
    FileListModel* model = list->file_model();
    auto names = [model] {
        QStringList texts;
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->data(model->index(row, 0), Qt::DisplayRole).toString();
        return texts;
    };
    // Two bytes, so the new file goes after both one-byte files; QTRY waits because the list
    // learns of it from the disk, not from this call.
    app_test::write_text_file(folder + "/IMG_2.jpg", "xx");
    // IMG_10 (1 byte) sorts before IMG_2 (2 bytes) here only because size is the key; by name
    // IMG_2 would come first.
    QTRY_COMPARE(names(), (QStringList{"IMG_1.jpg", "IMG_10.jpg", "IMG_2.jpg"}));
    app_test::write_text_file(folder + "/IMG_1.jpg", "grown larger");  // moves to the end
    // Asked for explicitly here; QTRY below still waits for the rows to settle.
    list->refresh();
    // IMG_1 is now 12 bytes, so it moves from first to last.
    QTRY_COMPARE(names(), (QStringList{"IMG_10.jpg", "IMG_2.jpg", "IMG_1.jpg"}));
    QCOMPARE(list->first_selected_file().name, QString("IMG_10.jpg"));
}

QAction* FolderViewTest::action_named(QMenu* menu, const QString& text) const {
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Each row names two names, the first of which must sort before the second.
void FolderViewTest::names_in_name_order_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("digits by value") << "IMG_2.jpg"
                                     << "IMG_10.jpg";
    QTest::newRow("case left aside") << "a.jpg"
                                     << "B.jpg";
    QTest::newRow("case, then digits") << "img_9.jpg"
                                       << "IMG_10.jpg";
    // Digit runs compare by value: 007 is 7, less than 8.
    QTest::newRow("leading zeros") << "IMG_007.jpg"
                                   << "IMG_8.jpg";
    QTest::newRow("shorter first") << "IMG.jpg"
                                   << "IMG_1.jpg";
    // A name that is a prefix of the other sorts first.
    QTest::newRow("prefix") << "IMG_1"
                            << "IMG_1.jpg";
    // When names differ only in case, case decides, with upper case first in this pair.
    QTest::newRow("equal but for case") << "A.jpg"
                                        << "a.jpg";
    // The digit runs exceed what a 64-bit integer holds (99999999999999999999 against about
    // 1.8e19), so comparing them by value must not rely on converting to a number.
    QTest::newRow("large numbers") << "x99999999999999999999"
                                   << "x100000000000000000000";
}

// Checks the order both ways and that a name equals itself, so compare_names must give a strict,
// consistent order.
void FolderViewTest::names_in_name_order() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QVERIFY(FileListModel::compare_names(first, second) < 0);
    QVERIFY(FileListModel::compare_names(second, first) > 0);
    QCOMPARE(FileListModel::compare_names(first, first), 0);
}

// Sizes below a kilobyte show in bytes, larger ones in the largest unit that fits, with one
// decimal from megabytes up.
void FolderViewTest::sizes_in_units_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << qint64(0) << "";
    QTest::newRow("bytes") << qint64(5) << "5 bytes";
    // 1536 / 1024 = 1.5 kB, shown rounded to a whole "2 kB".
    QTest::newRow("kilobytes") << qint64(1536) << "2 kB";
    // 3,452,928 bytes / 1,048,576 = 3.29 MB, shown as "3.3 MB".
    QTest::newRow("megabytes") << qint64(3 * 1024 * 1024 + 300 * 1024) << "3.3 MB";
    // 5,368,709,120 bytes does not fit in 32 bits, so size_text must take the full qint64.
    QTest::newRow("beyond 4 GB") << qint64(5) * 1024 * 1024 * 1024 << "5.0 GB";
}

void FolderViewTest::sizes_in_units() {
    QFETCH(qint64, size);
    // A fixed US English locale, so the decimal point and digit grouping in the expected texts
    // match.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QTEST(FileListModel::size_text(size), "text");
    // Restores the default so later tests build their expected texts with the system locale, as
    // size_text does.
    QLocale::setDefault(QLocale::system());
}

// Two files, then changes made behind the list's back; QTRY waits for the list to notice them
// without any call here.
void FolderViewTest::list_follows_the_disk() {
    const QString folder = path("home/photos");
    for (const char* name : {"a.jpg", "c.jpg"}) app_test::write_text_file(folder + '/' + name, "x");
    FileList* list = view_->list();
    list->populate(folder);
    FileListModel* model = list->file_model();
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(list->select_names({"c.jpg"}), 1);

    app_test::write_text_file(folder + "/b.jpg", "new");  // written by someone else
    // The new file's row appears without populate or refresh being called.
    QTRY_COMPARE(model->rowCount(), 3);
    // b.jpg lands at row 1, between a.jpg and c.jpg, so the new row is sorted in, not appended.
    QCOMPARE(model->data(model->index(1, 0), Qt::DisplayRole).toString(), QString("b.jpg"));
    QCOMPARE(list->first_selected_file().name, QString("c.jpg"));  // the selection stays

    QFile::remove(folder + "/a.jpg");
    app_test::write_text_file(folder + "/c.jpg", "grown larger");
    // a.jpg is gone, so c.jpg is now at row 1; its size updates to 12 bytes, the length of "grown
    // larger".
    QTRY_COMPARE(model->rowCount(), 2);
    QTRY_COMPARE(model->data(model->index(1, FileListModel::kSize), Qt::DisplayRole).toString(),
                 QString("12 bytes"));
    QCOMPARE(list->first_selected_file().name, QString("c.jpg"));
}

// Changes on disk inside an expanded folder are picked up with no collapse and expand; QTRY waits
// for that.
void FolderViewTest::tree_follows_the_disk() {
    FolderTree* tree = view_->tree();
    QTreeWidgetItem* home = tree->topLevelItem(0);
    home->setExpanded(true);
    // Index 1 is photos: the children of home are "empty", "photos" in name order.
    QTreeWidgetItem* photos = home->child(1);
    QCOMPARE(photos->text(0), QString("photos"));
    photos->setExpanded(true);  // stays open while its parent changes

    QVERIFY(QDir().mkpath(path("home/new")));
    QTRY_COMPARE(child_texts(home), (QStringList{"empty", "new", "photos"}));
    // The same item pointer, now at index 2, so the existing item is kept and a new one inserted
    // rather than the list rebuilt, which is why photos stays expanded.
    QCOMPARE(home->child(2), photos);
    QVERIFY(photos->isExpanded());
    QVERIFY(QDir(path("home/empty")).removeRecursively());
    QTRY_COMPARE(child_texts(home), (QStringList{"new", "photos"}));
    QVERIFY(QDir().mkpath(path("home/photos/2010")));
    // photos is expanded, so a folder added inside it appears too.
    QTRY_COMPARE(child_texts(photos), (QStringList{"2009", "2010"}));
}

// The view starts in Details, showing the list; each menu entry then switches to the icon view
// with its own mode and size.
void FolderViewTest::view_modes() {
    app_test::write_text_file(path("home/a.jpg"), "x");
    view_->list()->populate(path("home"));
    QCOMPARE(view_->view_mode(), ViewMode::kDetails);
    QCOMPARE(view_->shown_view(), view_->list());
    QSignalSpy changes(view_.get(), &FolderView::view_mode_changed);
    struct Row {
        const char* text;
        ViewMode mode;
        QListView::ViewMode list_mode;
        int icon_side;
        bool pictures;
    };
    // Menu text, the mode expected, the list view mode it maps to, the icon side in pixels, and
    // whether the model builds picture thumbnails.
    const Row rows[] = {{"Lar&ge Icons", ViewMode::kLargeIcons, QListView::IconMode, 96, true},
                        {"S&mall Icons", ViewMode::kSmallIcons, QListView::ListMode, 16, true},
                        {"&List", ViewMode::kList, QListView::ListMode, 16, false}};
    for (const Row& row : rows) {
        // A new menu each time, so its checked state reflects the mode then current.
        std::unique_ptr<QMenu> menu(view_->create_view_menu());
        action_named(menu.get(), row.text)->trigger();
        QCOMPARE(view_->view_mode(), row.mode);
        QCOMPARE(view_->shown_view(), view_->icon_view());
        QCOMPARE(view_->icon_view()->viewMode(), row.list_mode);
        QCOMPARE(view_->icon_view()->iconSize().width(), row.icon_side);
        QCOMPARE(view_->list()->file_model()->thumbnails(), row.pictures);
        // Both views show the same rows and share the selection.
        QCOMPARE(view_->icon_view()->model(), view_->list()->model());
        QCOMPARE(view_->icon_view()->selectionModel(), view_->list()->selectionModel());
    }
    std::unique_ptr<QMenu> menu(view_->create_view_menu());
    // The last row chose List, so its menu entry is checked.
    QVERIFY(action_named(menu.get(), "&List")->isChecked());
    action_named(menu.get(), "&Details")->trigger();
    QCOMPARE(view_->shown_view(), view_->list());
    // Three switches from the table plus Details at the end: four changes, each emitting one
    // signal.
    QCOMPARE(changes.count(), 4);
}

// A 320 x 160 photo fits the 96-pixel square as 96 x 48, since 320 / 96 and 160 / 48 give the same
// scale.
void FolderViewTest::large_icons_show_pictures() {
    const QString folder = path("home/photos");
    app_test::write_sample_photo(folder + "/wide.jpg", 320, 160);
    app_test::write_text_file(folder + "/broken.jpg", "not a picture");
    const QImage direct = pelmora::make_thumbnail(folder + "/wide.jpg", pelmora::kThumbnailSide);
    QCOMPARE(direct.size(), QSize(96, 48));
    // A file whose content is not a picture gives a null image rather than a thumbnail.
    QVERIFY(pelmora::make_thumbnail(folder + "/broken.jpg", 96).isNull());

    view_->list()->populate(folder);
    view_->set_view_mode(ViewMode::kLargeIcons);
    FileListModel* model = view_->list()->file_model();
    const int row = model->row_of("wide.jpg");
    auto icon_size = [&] {
        const QIcon icon = model->data(model->index(row, 0), Qt::DecorationRole).value<QIcon>();
        return icon.availableSizes().isEmpty() ? QSize() : icon.availableSizes().first();
    };
    // The first ask only queues the decode; the picture follows without blocking.
    QSignalSpy ready(model->thumbnail_cache(), &pelmora::ThumbnailCache::ready);
    // The first ask gives no picture yet; it only starts the decode, so the view does not wait for
    // it.
    icon_size();
    model->data(model->index(model->row_of("broken.jpg"), 0), Qt::DecorationRole);
    // Only wide.jpg emits ready; broken.jpg yields no picture, so the count stays at 1.
    QTRY_COMPARE(ready.count(), 1);
    QCOMPARE(icon_size(), QSize(96, 48));
    // pending falls to zero once both decodes end, showing the failed one is not left waiting.
    QTRY_COMPARE(model->thumbnail_cache()->pending(), 0);  // the broken one ended too
}

// A HEIF file stored to be shown turned a quarter right: its picture upright, as the engine
// decodes it, and its pixel size in Details; a PNG named as a JPEG shows as the PNG it is.
void FolderViewTest::image_files_show_pictures_and_dimensions() {
    using namespace pelmora_test;
    // mkpath succeeds when the folder already exists, as photos does after init().
    const QString folder = path("home/photos");
    QVERIFY(QDir().mkpath(folder));
    // 64 x 32, three channels of eight bits; the loop below fills the left half at 20 and the
    // right half at 235.
    TestImage image{64, 32, 3, 8, {}};
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++)
            for (uint16_t v :
                 x < 32 ? std::vector<uint16_t>{20, 20, 20} : std::vector<uint16_t>{235, 235, 235})
                image.samples.push_back(v);
    // The orientation value 6 asks for a quarter turn right, so the 64 x 32 picture must come out
    // 32 x 64.
    write_file((folder + "/phone.heic").toStdString(), heif_file(image, {.orientation = 6}));
    write_file((folder + "/shot.jpg").toStdString(), png_file(photo_image(40, 20)));

    // Pictures smaller than the square keep their size, as a JPEG's do.
    const QImage turned = pelmora::make_thumbnail(folder + "/phone.heic", pelmora::kThumbnailSide);
    // 32 x 64 is smaller than the 96 square, so the thumbnail keeps its size once turned.
    QCOMPARE(turned.size(), QSize(32, 64));
    QVERIFY(turned.pixelColor(16, 10).lightness() < 64);  // the dark left half now on top
    QVERIFY(turned.pixelColor(16, 54).lightness() > 192);
    // The content is a 40 x 20 PNG; at side 20 it shrinks to 20 x 10, read by its content despite
    // the .jpg name.
    QCOMPARE(pelmora::make_thumbnail(folder + "/shot.jpg", 20).size(), QSize(20, 10));

    // Rows averaged as the file is read give the picture the whole decode averaged gives, to the
    // sample (a 16-bit TIFF of several strips, larger than the square).
    const Bytes deep = tiff_file({photo_image(300, 150, 16)});
    // Kept outside the photos folder so it is not among the rows checked below.
    const QString elsewhere = path("home/deep");  // not listed below
    QVERIFY(QDir().mkpath(elsewhere));
    write_file((elsewhere + "/deep.tif").toStdString(), deep);
    pelraw::DecodedImage whole;
    std::string error;
    QVERIFY(
        pelraw::decode_image_file(pelraw::ImageKind::tiff, deep.data(), deep.size(), whole, error));
    pelraw::Picture expected;
    // The expected picture is the size that 300 x 150 fits into the square, RGB, then filled by
    // resampling the whole decode.
    QVERIFY(pelraw::create_fitting_picture(&expected, pelraw::kFormatRgb, 300, 150,
                                           pelmora::kThumbnailSide) > 0);
    QCOMPARE(pelraw::resample_picture(&whole.picture, &expected), 1);
    const QImage streamed =
        pelmora::make_thumbnail(elsewhere + "/deep.tif", pelmora::kThumbnailSide);
    // Streamed and whole decodes must agree on size first, so the row loop compares rows of the
    // same width.
    QCOMPARE(streamed.size(), QSize(expected.width, expected.height));
    // Compares width * 3 bytes per row: the row stride may hold padding past the pixels, which is
    // skipped.
    for (int y = 0; y < expected.height; y++)
        QVERIFY(std::equal(expected.plane[0] + y * expected.stride[0],
                           expected.plane[0] + y * expected.stride[0] + expected.width * 3,
                           streamed.constScanLine(y)));

    // Details shows Dimensions; the HEIF file's size is given as shown, turned.
    view_->list()->populate(folder);
    view_->set_view_mode(ViewMode::kDetails);
    FileListModel* model = view_->list()->file_model();
    auto dimensions = [model](const char* name) {
        return model
            ->data(model->index(model->row_of(name), FileListModel::kDimensions), Qt::DisplayRole)
            .toString();
    };
    // "32 x 64", width first: the turned size, not the 64 x 32 stored in the file.
    QCOMPARE(dimensions("phone.heic"), QString("32 x 64"));
    QCOMPARE(dimensions("shot.jpg"), QString("40 x 20"));

    view_->set_view_mode(ViewMode::kLargeIcons);
    const int row = model->row_of("phone.heic");
    QSignalSpy ready(model->thumbnail_cache(), &pelmora::ThumbnailCache::ready);
    // Starts the decode; the second data() call after ready returns the finished picture.
    model->data(model->index(row, 0), Qt::DecorationRole);
    QTRY_COMPARE(ready.count(), 1);
    const QIcon icon = model->data(model->index(row, 0), Qt::DecorationRole).value<QIcon>();
    // The icon holds the turned 32 x 64 picture, as the thumbnail made above.
    QCOMPARE(icon.availableSizes().value(0), QSize(32, 64));
}

// Each row sets the orientation written into a half-dark 320 x 160 photo and where its dark half
// must show in the thumbnail.
void FolderViewTest::thumbnails_turned_as_viewers_show_them_data() {
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("size");           // of a 320 x 160 photo's thumbnail
    QTest::addColumn<QPoint>("dark_quarter");  // a point of the thumbnail in the dark half
    // 320 x 160 fits the square as 96 x 48; the quarter turns below give 48 x 96.
    QTest::newRow("upright") << 1 << QSize(96, 48) << QPoint(24, 24);
    QTest::newRow("upside down") << 3 << QSize(96, 48) << QPoint(72, 24);
    QTest::newRow("turned right") << 6 << QSize(48, 96) << QPoint(24, 24);
    QTest::newRow("turned left") << 8 << QSize(48, 96) << QPoint(24, 72);
    QTest::newRow("mirrored") << 2 << QSize(96, 48) << QPoint(72, 24);
}

// Checks the thumbnail's size and one point in the dark half, and the point opposite through the
// centre in the light half.
void FolderViewTest::thumbnails_turned_as_viewers_show_them() {
    QFETCH(int, orientation);
    QFETCH(QPoint, dark_quarter);
    const QString photo = path("home/turned.jpg");
    app_test::write_half_dark_photo(photo, 320, 160, orientation);
    const QImage thumbnail = pelmora::make_thumbnail(photo, pelmora::kThumbnailSide);
    QTEST(thumbnail.size(), "size");
    const QSize size = thumbnail.size();
    // Mirrors the point through the centre: for 96 x 48 and (24, 24), the light point is (71, 23).
    const QPoint light_quarter(size.width() - 1 - dark_quarter.x(),
                               size.height() - 1 - dark_quarter.y());
    QVERIFY(thumbnail.pixelColor(dark_quarter).lightness() < 64);
    QVERIFY(thumbnail.pixelColor(light_quarter).lightness() > 192);
    // As a viewer shows it: the reader's own turned picture has its dark half there too.
    QImageReader reader(photo);
    reader.setAutoTransform(true);
    // The reader's auto-transform turns the photo by its own orientation; scaled to the
    // thumbnail's size, its dark half must sit at the same point.
    QCOMPARE(reader.read().scaled(size).pixelColor(dark_quarter).lightness() < 64, true);
}

// Raw files are listed as any file is, in every view.
void FolderViewTest::raw_files_listed_with_size_and_date() {
    // Two raw files, the first with a 64 x 32 preview and the second without, both with a fixed
    // UTC modification time.
    const QString folder = path("home/photos");
    app_test::write_dark_corner_raw(folder + "/shot.NEF", 64, 32, 1, QSize(64, 32));
    app_test::write_dark_corner_raw(folder + "/IMG_2.cr2", 64, 32, 1);
    const QDateTime written(QDate(2021, 6, 1), QTime(8, 15), Qt::UTC);
    for (const char* name : {"/shot.NEF", "/IMG_2.cr2"}) {
        QFile dated(folder + name);
        QVERIFY(dated.open(QIODevice::ReadWrite));
        QVERIFY(dated.setFileTime(written, QFileDevice::FileModificationTime));
    }
    view_->list()->populate(folder);
    FileListModel* model = view_->list()->file_model();
    QCOMPARE(model->rowCount(), 2);
    for (const char* name : {"shot.NEF", "IMG_2.cr2"}) {
        const int row = model->row_of(name);
        QVERIFY2(row >= 0, name);
        auto cell = [&](int column) {
            return model->data(model->index(row, column), Qt::DisplayRole).toString();
        };
        // The Size cell matches size_text on the file's real size, whatever that size is.
        QCOMPARE(cell(FileListModel::kSize),
                 FileListModel::size_text(QFileInfo(folder + '/' + name).size()));
        QVERIFY(!cell(FileListModel::kSize).isEmpty());
        QCOMPARE(cell(FileListModel::kModified),
                 QLocale().toString(written.toLocalTime(), QLocale::ShortFormat));
    }
    // Shown, so each view lays out its items and visualRect returns real rectangles.
    view_->show();
    for (ViewMode mode :
         {ViewMode::kLargeIcons, ViewMode::kSmallIcons, ViewMode::kList, ViewMode::kDetails}) {
        view_->set_view_mode(mode);
        QAbstractItemView* shown = view_->shown_view();
        // A valid rectangle for each raw file in each of the four views means every view lists it.
        for (const char* name : {"shot.NEF", "IMG_2.cr2"})
            QVERIFY2(shown->visualRect(model->index(model->row_of(name), 0)).isValid(), name);
    }
}

// Eight orientation values, each with a preview and with a decode, so sixteen rows.
void FolderViewTest::raw_thumbnails_turned_as_viewers_show_them_data() {
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("preview");  // a JPEG preview, or the raw data decoded
    QTest::addColumn<QSize>("size");    // of a 320 x 160 picture's thumbnail
    QTest::addColumn<QPoint>("dark");   // the middle of the dark quarter, where it shows
    const struct {
        int orientation;
        QSize size;
        QPoint dark;
    } turns[] = {{1, {96, 48}, {24, 12}}, {2, {96, 48}, {71, 12}}, {3, {96, 48}, {71, 35}},
                 {4, {96, 48}, {24, 35}}, {5, {48, 96}, {12, 24}}, {6, {48, 96}, {35, 24}},
                 {7, {48, 96}, {35, 71}}, {8, {48, 96}, {12, 71}}};
    // Row names like "preview, orientation 6" say which case failed.
    for (bool preview : {true, false})
        for (const auto& turn : turns)
            QTest::addRow("%s, orientation %d", preview ? "preview" : "decoded", turn.orientation)
                << turn.orientation << preview << turn.size << turn.dark;
}

// The preview is stored as the sensor saw the scene, as a JPEG's picture is; a decode turns
// the picture itself. Both show as a viewer shows a JPEG of that orientation.
void FolderViewTest::raw_thumbnails_turned_as_viewers_show_them() {
    QFETCH(int, orientation);
    QFETCH(bool, preview);
    QFETCH(QPoint, dark);
    const QString raw = path("home/turned.dng");
    // A 320 x 160 preview is written for the preview rows; an empty QSize writes none, so the
    // thumbnail must come from decoding the raw data.
    app_test::write_dark_corner_raw(raw, 320, 160, orientation,
                                    preview ? QSize(320, 160) : QSize());
    const QImage thumbnail = pelmora::make_thumbnail(raw, pelmora::kThumbnailSide);
    QTEST(thumbnail.size(), "size");
    const QSize size = thumbnail.size();
    // The point mirrored through the centre; for 96 x 48 and (24, 12), it is (71, 35), which must
    // be light.
    const QPoint opposite(size.width() - 1 - dark.x(), size.height() - 1 - dark.y());
    QVERIFY(thumbnail.pixelColor(dark).lightness() < 64);
    QVERIFY(thumbnail.pixelColor(opposite).lightness() > 192);
    // Where a viewer shows the dark quarter of a JPEG stored with that orientation.
    using namespace pelmora_test;
    TiffIfd ifd0;
    // The same orientation value goes into the JPEG's EXIF block, so the reader's auto-transform
    // turns it as the raw should have been turned.
    ifd0.shorts(0x112, {uint16_t(orientation)});
    const QString photo = path("home/turned.jpg");
    write_file(photo.toStdString(), with_exif(app_test::dark_part_jpeg(320, 160, true),
                                              write_tiff({ifd0}, TiffOrder::little)));
    QImageReader reader(photo);
    reader.setAutoTransform(true);
    // Agreement with the reader is what ties the raw cases to how a viewer shows a JPEG.
    QVERIFY(reader.read().scaled(size).pixelColor(dark).lightness() < 64);
}

// The third argument bounds the pixels a raw decode may take; a picture from a preview does not
// count against it.
void FolderViewTest::raw_decode_for_a_picture_is_bounded() {
    const QString decoded = path("home/plain.dng"), previewed = path("home/preview.dng");
    app_test::write_dark_corner_raw(decoded, 320, 160, 1);
    app_test::write_dark_corner_raw(previewed, 320, 160, 1, QSize(320, 160));
    // 320 * 160 = 51,200 pixels: exactly at the bound, so the decode runs and fits the square as
    // 96 x 48.
    QCOMPARE(pelmora::make_thumbnail(decoded, 96, 320 * 160).size(), QSize(96, 48));
    // One pixel under the bound, so no decode and a null image.
    QVERIFY(pelmora::make_thumbnail(decoded, 96, 320 * 160 - 1).isNull());
    // A preview costs no decode, whatever the picture's size.
    QCOMPARE(pelmora::make_thumbnail(previewed, 96, 1).size(), QSize(96, 48));
}

// A raw file whose data this build cannot decode (VC-5, as GoPro's GPR files) whose name the
// MIME database does not know is still typed as a camera's raw file, and shows its preview.
void FolderViewTest::undecodable_raw_files_show_as_camera_raw() {
    // Two GPR raw files, one with a preview and one without, and a text file with the same
    // extension in lower case.
    const QString folder = path("home/photos");
    constexpr uint16_t kVc5 = 9;
    // The last argument marks the raw data's compression as the one named by kVc5.
    app_test::write_dark_corner_raw(folder + "/GOPR1.GPR", 320, 160, 1, QSize(320, 160), kVc5);
    app_test::write_dark_corner_raw(folder + "/GOPR2.GPR", 320, 160, 1, QSize(), kVc5);
    app_test::write_text_file(folder + "/notes.gpr", "not a picture");
    view_->list()->populate(folder);
    FileListModel* model = view_->list()->file_model();
    auto type = [&](const char* name) {
        const QModelIndex index = model->index(model->row_of(name), FileListModel::kType);
        return model->data(index, Qt::DisplayRole).toString();
    };
    QCOMPARE(type("GOPR1.GPR"), QString("Pelcam raw image"));
    QCOMPARE(type("GOPR2.GPR"), QString("Pelcam raw image"));
    // A text file with the same extension is typed by its content, as any unknown file.
    QCOMPARE(type("notes.gpr"),
             QMimeDatabase().mimeTypeForName("application/octet-stream").comment());
    const QImage shown = pelmora::make_thumbnail(folder + "/GOPR1.GPR", pelmora::kThumbnailSide);
    QCOMPARE(shown.size(), QSize(96, 48));
    QVERIFY(shown.pixelColor(24, 12).lightness() < 64);
    QVERIFY(shown.pixelColor(71, 35).lightness() > 192);
    // No preview and data that cannot be decoded: no thumbnail, though the type above is still the
    // raw one.
    QVERIFY(pelmora::make_thumbnail(folder + "/GOPR2.GPR", pelmora::kThumbnailSide).isNull());
}

// A preview-carrying NEF, a raw file decoded and turned by orientation 6, and a text file with no
// picture.
void FolderViewTest::large_icons_show_raw_pictures() {
    const QString folder = path("home/photos");
    app_test::write_dark_corner_raw(folder + "/preview.NEF", 320, 160, 1, QSize(320, 160));
    app_test::write_dark_corner_raw(folder + "/decoded.raw", 320, 160, 6);
    app_test::write_text_file(folder + "/notes.txt", "not a picture");
    view_->list()->populate(folder);
    view_->set_view_mode(ViewMode::kLargeIcons);
    FileListModel* model = view_->list()->file_model();
    auto icon_size = [&](const char* name) {
        const QIcon icon =
            model->data(model->index(model->row_of(name), 0), Qt::DecorationRole).value<QIcon>();
        return icon.availableSizes().isEmpty() ? QSize() : icon.availableSizes().first();
    };
    QSignalSpy ready(model->thumbnail_cache(), &pelmora::ThumbnailCache::ready);
    // Taken before any decode, so it is the type icon the text file must keep.
    const QSize type_icon = icon_size("notes.txt");
    icon_size("preview.NEF");
    icon_size("decoded.raw");
    // Two ready signals, one per picture; the text file starts no decode that emits one.
    QTRY_COMPARE(ready.count(), 2);
    QTRY_COMPARE(model->thumbnail_cache()->pending(), 0);
    QCOMPARE(icon_size("preview.NEF"), QSize(96, 48));
    // Orientation 6 turns the 96 x 48 picture to 48 x 96.
    QCOMPARE(icon_size("decoded.raw"), QSize(48, 96));
    QCOMPARE(icon_size("notes.txt"), type_icon);  // no picture: its type's icon stays
}

// Each row names a file, its thumbnail's size, and the size the 16-pixel small icon draws it at.
void FolderViewTest::small_icons_show_the_same_pictures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("picture");  // its thumbnail's size; none for a type icon
    QTest::addColumn<QSize>("shown");    // as the small icon draws it
    QTest::newRow("photo") << "wide.jpg" << QSize(96, 48) << QSize(16, 8);
    // The preview is turned by orientation 6, so 48 x 96, drawn as 8 x 16 within 16 pixels.
    QTest::newRow("raw preview, turned") << "turned.NEF" << QSize(48, 96) << QSize(8, 16);
    QTest::newRow("text file") << "notes.txt" << QSize() << QSize();
}

// Small icons show the same thumbnails as large icons, drawn down to the small side with their
// shape kept.
void FolderViewTest::small_icons_show_the_same_pictures() {
    QFETCH(QString, name);
    QFETCH(QSize, picture);
    QFETCH(QSize, shown);
    const QString folder = path("home/photos");
    app_test::write_sample_photo(folder + "/wide.jpg", 320, 160);
    app_test::write_dark_corner_raw(folder + "/turned.NEF", 320, 160, 6, QSize(320, 160));
    app_test::write_text_file(folder + "/notes.txt", "not a picture");
    view_->list()->populate(folder);
    view_->set_view_mode(ViewMode::kSmallIcons);
    FileListModel* model = view_->list()->file_model();
    const QModelIndex index = model->index(model->row_of(name), 0);
    auto icon = [&] { return model->data(index, Qt::DecorationRole).value<QIcon>(); };
    // Taken before decodes finish; the text-file case compares it with the type icon.
    const QIcon first = icon();
    // Waits for every decode to end, so made below is the finished icon.
    QTRY_COMPARE(model->thumbnail_cache()->pending(), 0);
    const QIcon made = icon();
    const QSize small = view_->icon_view()->iconSize();
    if (picture.isValid()) {
        // The icon holds only the full thumbnail, no separate small copy.
        QCOMPARE(made.availableSizes(), QList<QSize>{picture});
        // actualSize keeps the aspect within 16 x 16: 96 x 48 becomes 16 x 8.
        QCOMPARE(made.actualSize(small), shown);
        return;
    }
    // No picture: the type's icon, as before the decodes ended.
    const QIcon type_icon = pelmora::icon_provider().icon(QFileInfo(folder + '/' + name));
    // Neither before nor after the decodes does a file without a picture get anything but its
    // type's icon.
    QCOMPARE(made.availableSizes(), type_icon.availableSizes());
    QCOMPARE(made.pixmap(small).toImage(), type_icon.pixmap(small).toImage());
    QCOMPARE(first.pixmap(small).toImage(), type_icon.pixmap(small).toImage());
}

// The url opener is replaced so that opening records URLs rather than starting programs.
void FolderViewTest::item_menu_actions() {
    for (const char* name : {"a.jpg", "b.jpg"})
        app_test::write_text_file(path("home/") + name, "x");
    FileList* list = view_->list();
    list->populate(path("home"));  // a.jpg b.jpg notes.txt
    QList<QUrl> opened;
    // Returning true reports success, so no failure message is shown.
    view_->set_url_opener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    QSignalSpy process(view_.get(), &FolderView::process_selected_requested);

    // The click's row becomes the selection, so the actions that follow act on b.jpg.
    std::unique_ptr<QMenu> menu(view_->create_item_menu(list->file_model()->index(1, 0)));
    QCOMPARE(list->first_selected_file().name, QString("b.jpg"));  // chosen by the click
    QCOMPARE(menu->defaultAction()->text(), QString("&Open"));
    menu->defaultAction()->trigger();
    // The containing folder is opened as a URL of home, after the file itself.
    action_named(menu.get(), "Open containing &folder")->trigger();
    QCOMPARE(opened, (QList<QUrl>{QUrl::fromLocalFile(path("home/b.jpg")),
                                  QUrl::fromLocalFile(path("home"))}));
    // Processing goes out as a signal for the window to act on; the menu only emits it.
    action_named(menu.get(), "&Process this file")->trigger();
    QCOMPARE(process.count(), 1);

    // Two rows chosen: a.jpg and notes.txt.
    QCOMPARE(list->select_names({"a.jpg", "notes.txt"}), 2);
    // A menu opened on a row already selected keeps the selection and offers to process all of it.
    menu.reset(view_->create_item_menu(list->file_model()->index(0, 0)));  // within the selection
    QVERIFY(action_named(menu.get(), "&Process selected files"));
    QCOMPARE(list->next_selected_file(0).name, QString("notes.txt"));  // selection kept
}

// An opener that returns false stands for a desktop with no program for the file type, which must
// show a message box named "open_failed".
void FolderViewTest::opening_without_a_program_says_so() {
    app_test::write_text_file(path("home/data.xyz"), "x");
    view_->show();
    FileList* list = view_->list();
    list->populate(path("home"));
    // Returning false from the opener is what triggers the message.
    view_->set_url_opener([](const QUrl&) { return false; });
    std::unique_ptr<QMenu> menu(view_->create_item_menu(
        list->file_model()->index(list->file_model()->row_of("data.xyz"), 0)));
    // No box until the action runs, so the one found below comes from that action.
    QVERIFY(!view_->findChild<QMessageBox*>("open_failed"));
    menu->defaultAction()->trigger();
    QMessageBox* box = view_->findChild<QMessageBox*>("open_failed");
    QVERIFY(box);
    // QTRY: the box is found as a child at once but may be shown a little later.
    QTRY_VERIFY(box->isVisible());
    QCOMPARE(box->text(), QString("No program is set up on this desktop to open \"data.xyz\"."));
    box->accept();
    // After accept the box is gone from the view's children, so each failure gets a fresh box and
    // none accumulate.
    QTRY_VERIFY(!view_->findChild<QMessageBox*>("open_failed"));
    // A program that opens it: no message.
    view_->set_url_opener([](const QUrl&) { return true; });
    // The same menu and action reused, showing the outcome depends on the opener's answer each
    // time.
    menu->defaultAction()->trigger();
    QVERIFY(!view_->findChild<QMessageBox*>("open_failed"));
}

// Rows are a.jpg, b.jpg and notes.txt; the first two are used.
void FolderViewTest::dragging_gives_file_urls() {
    for (const char* name : {"a.jpg", "b.jpg"})
        app_test::write_text_file(path("home/") + name, "x");
    FileList* list = view_->list();
    list->populate(path("home"));
    FileListModel* model = list->file_model();
    QVERIFY(model->flags(model->index(0, 0)) & Qt::ItemIsDragEnabled);
    QVERIFY(list->dragEnabled());
    // Two indexes are in row 0 (columns 0 and 2) and one in row 1, so the data must give one URL
    // per row, not per index.
    std::unique_ptr<QMimeData> data(
        model->mimeData({model->index(0, 0), model->index(0, 2), model->index(1, 0)}));
    QCOMPARE(data->urls(), (QList<QUrl>{QUrl::fromLocalFile(path("home/a.jpg")),
                                        QUrl::fromLocalFile(path("home/b.jpg"))}));
}

// Details is left out: its columns are sized by the header, not by the icon view checked here.
void FolderViewTest::names_readable_in_every_view_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("large icons") << int(ViewMode::kLargeIcons);
    QTest::newRow("small icons") << int(ViewMode::kSmallIcons);
    QTest::newRow("list") << int(ViewMode::kList);
}

// Long names with underscores must show whole in each icon-view mode, wrapped under large icons
// and in one line in the others.
void FolderViewTest::names_readable_in_every_view() {
    QFETCH(int, mode);
    const QStringList names{"IMG_20230815_142233.jpg", "IMG_20230815_142233_res1200.jpg", "a.jpg"};
    for (const QString& name : names) app_test::write_text_file(path("home/") + name, "x");
    // A fixed window size, so the lines a name wraps into do not depend on the screen.
    view_->resize(800, 400);
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    view_->list()->populate(path("home"));
    view_->set_view_mode(static_cast<ViewMode>(mode));
    pelmora::FileIconView* icons = view_->icon_view();
    FileListModel* model = view_->list()->file_model();
    for (const QString& name : names) {
        const QModelIndex index = model->index(model->row_of(name), 0);
        const QRect rect = icons->visualRect(index);
        QCOMPARE(model->data(index, Qt::ToolTipRole).toString(), name);
        // Without wrapping, the cell must be at least the icon's width plus the whole name's
        // width.
        if (mode != int(ViewMode::kLargeIcons)) {
            const int text = icons->fontMetrics().horizontalAdvance(name);
            QVERIFY2(rect.width() >= icons->iconSize().width() + text, qPrintable(name));
            continue;
        }
        // Under a large icon the name wraps after its underscores, its extension whole, and
        // is whole.
        const int width = rect.width() - 2 * pelmora::IconCaptionDelegate::kPadding;
        // The lines the delegate draws for this name at the width the cell gives it.
        const QStringList lines =
            pelmora::IconCaptionDelegate::caption_lines(name, icons->font(), width);
        QCOMPARE(lines.join(QString()), name);
        QVERIFY2(lines.last().endsWith(".jpg"), qPrintable(lines.join('/')));
        // Each line but the last ends after an underscore, unless the next line is the extension
        // alone.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            QVERIFY2(lines[i].endsWith('_') || lines[i + 1] == ".jpg", qPrintable(lines.join('/')));
        for (const QString& line : lines)
            QVERIFY(icons->fontMetrics().horizontalAdvance(line) <= width);
        // The cell holds every line under the icon.
        const int line_height = icons->fontMetrics().lineSpacing();
        // The height grows with the line count, so no line is cut off.
        QVERIFY(rect.height() >= icons->iconSize().height() + lines.size() * line_height);
    }
    // A longer name that comes later gets its room too: more lines under a large icon than
    // the others need.
    const QString longer = "IMG_20230815_142233_res1200_edited_for_print.jpg";
    // Added after layout, so cells sized for the earlier names would be too small for it.
    app_test::write_text_file(path("home/") + longer, "x");
    // The refresh adds the row; the cell must then grow for it.
    view_->list()->refresh();
    const QModelIndex index = model->index(model->row_of(longer), 0);
    if (mode == int(ViewMode::kLargeIcons)) {
        const int width =
            icons->visualRect(index).width() - 2 * pelmora::IconCaptionDelegate::kPadding;
        const QStringList lines =
            pelmora::IconCaptionDelegate::caption_lines(longer, icons->font(), width);
        QCOMPARE(lines.join(QString()), longer);
        // More lines than kCaptionLines, so the cell must grow past the usual caption height.
        QVERIFY2(lines.size() > pelmora::IconCaptionDelegate::kCaptionLines,
                 qPrintable(lines.join('/')));
        const int needed =
            icons->iconSize().height() + lines.size() * icons->fontMetrics().lineSpacing();
        // QTRY because the view redoes its layout after the refresh rather than at once.
        QTRY_VERIFY(icons->visualRect(index).height() >= needed);
        return;
    }
    // Without wrapping, the row must grow wide enough for the whole longer name.
    const int text = icons->fontMetrics().horizontalAdvance(longer);
    QTRY_VERIFY(icons->visualRect(index).width() >= icons->iconSize().width() + text);
}

// A photo thumbnail and a type icon must take the same square under large icons, so their captions
// start at the same height.
void FolderViewTest::large_icon_captions_line_up() {
    app_test::write_sample_photo(path("home/wide.jpg"), 320, 160);
    view_->show();
    // notes.txt has no picture and so shows its type icon.
    view_->list()->populate(path("home"));  // notes.txt: a type icon
    view_->set_view_mode(ViewMode::kLargeIcons);
    FileListModel* model = view_->list()->file_model();
    QSignalSpy ready(model->thumbnail_cache(), &pelmora::ThumbnailCache::ready);
    const QModelIndex photo = model->index(model->row_of("wide.jpg"), 0);
    // Starts the decode; ready tells when the 96 x 48 picture is in place.
    model->data(photo, Qt::DecorationRole);
    QTRY_COMPARE(ready.count(), 1);
    // A 96 x 48 picture and a type icon take the same square, so their captions start level.
    pelmora::FileIconView* icons = view_->icon_view();
    // The icon view draws through this delegate, which also lays out captions.
    auto* delegate = qobject_cast<pelmora::IconCaptionDelegate*>(icons->itemDelegate());
    QVERIFY(delegate);
    for (const QModelIndex& index : {photo, model->index(model->row_of("notes.txt"), 0)}) {
        QStyleOptionViewItem option;
        option.decorationSize = icons->iconSize();
        // Both the 96 x 48 picture and the type icon come out as the full 96 x 96 square.
        delegate->initStyleOption(&option, index);
        QCOMPARE(option.decorationSize, QSize(96, 96));
    }
    // The first row keeps clear of the top edge.
    QVERIFY(icons->visualRect(model->index(0, 0)).top() > 0);
}

// The view is shown on screen in several tests, so a full widget application is needed.
QTEST_MAIN(FolderViewTest)
#include "folder_view_test.moc"
