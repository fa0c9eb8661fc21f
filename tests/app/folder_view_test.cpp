// The folder tree and the file list: folders only in the tree, non-hidden files in the list,
// and opening a folder by its path from its top-level ancestor down.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "app/folder_view.h"
#include "tests/app/app_test_support.h"

using pelmora::FileList;
using pelmora::FileListModel;
using pelmora::FolderTree;
using pelmora::FolderView;

class FolderViewTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void roots_home_first();
    void tree_shows_folders_hidden_included();
    void expanding_rebuilds_children();
    void select_this_folder_data();
    void select_this_folder();
    void list_columns_and_cells();
    void choosing_a_folder_fills_the_list();
    void selected_files_in_index_order();

private:
    QString path(const QString& relative) const { return dir_->path() + '/' + relative; }
    QStringList child_texts(QTreeWidgetItem* item) const;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<FolderView> view_;
};

void FolderViewTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    for (const char* folder : {"home/photos/2009/march", "home/.hidden_folder", "home/empty",
                               "disk/archive/old", "elsewhere"})
        QVERIFY(QDir().mkpath(path(folder)));
    app_test::write_text_file(path("home/notes.txt"), "x");
    view_ = std::make_unique<FolderView>();
    view_->tree()->init_roots(path("home"), {path("disk")});
}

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

void FolderViewTest::tree_shows_folders_hidden_included() {
    QTreeWidgetItem* home = view_->tree()->topLevelItem(0);
    home->setExpanded(true);
    QCOMPARE(child_texts(home), (QStringList{".hidden_folder", "empty", "photos"}));
    // Only folders with sub-folders announce children before they are read.
    QTreeWidgetItem* photos = home->child(2);
    QTreeWidgetItem* empty = home->child(1);
    QCOMPARE(photos->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    QCOMPARE(empty->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void FolderViewTest::expanding_rebuilds_children() {
    QTreeWidgetItem* home = view_->tree()->topLevelItem(0);
    home->setExpanded(true);
    QVERIFY(QDir().mkpath(path("home/added")));
    QVERIFY(QDir(path("home/empty")).removeRecursively());
    home->setExpanded(false);
    home->setExpanded(true);
    QCOMPARE(child_texts(home), (QStringList{".hidden_folder", "added", "photos"}));
}

void FolderViewTest::select_this_folder_data() {
    QTest::addColumn<QString>("target");  // relative to the scratch folder; "" = the home root
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("selected");  // "" = nothing selected

    QTest::newRow("nested in home") << "home/photos/2009/march" << 1 << "home/photos/2009/march";
    QTest::newRow("under a mount") << "disk/archive/old" << 1 << "disk/archive/old";
    QTest::newRow("a root itself") << "disk" << 1 << "disk";
    QTest::newRow("trailing slash") << "home/photos/" << 1 << "home/photos";
    QTest::newRow("empty means home") << "" << 1 << "home";
    QTest::newRow("no known ancestor") << "elsewhere" << -20 << "";
    QTest::newRow("missing folder") << "home/photos/none" << 1 << "";
}

void FolderViewTest::select_this_folder() {
    QFETCH(QString, target);
    QFETCH(QString, selected);
    FolderTree* tree = view_->tree();
    const QString request = target.isEmpty() ? QString() : path(target);
    QTEST(tree->select_this_folder(request), "result");
    if (selected.isEmpty()) {
        QVERIFY(tree->currentItem() == nullptr);
        return;
    }
    QTreeWidgetItem* item = tree->currentItem();
    QVERIFY(item);
    QCOMPARE(FolderTree::item_path(item), path(selected));
    for (QTreeWidgetItem* up = item; up; up = up->parent()) QVERIFY(up->isExpanded());
    // Choosing the folder fills the list with it.
    QCOMPARE(view_->list()->current_folder_path(), path(selected));

    // A folder made after its parent was read is still found.
    QVERIFY(QDir().mkpath(path(selected) + "/new/deeper"));
    QCOMPARE(tree->select_this_folder(path(selected) + "/new/deeper"), 1);
    QCOMPARE(FolderTree::item_path(tree->currentItem()), path(selected) + "/new/deeper");
}

void FolderViewTest::list_columns_and_cells() {
    const QString folder = path("home/photos");
    app_test::write_text_file(folder + "/b_photo.jpg", "12345");
    app_test::write_text_file(folder + "/a_empty.txt", "");
    app_test::write_text_file(folder + "/.hidden.jpg", "secret");
    QFile dated(folder + "/b_photo.jpg");
    QVERIFY(dated.open(QIODevice::ReadWrite));
    QVERIFY(dated.setFileTime(QDateTime(QDate(2009, 3, 7), QTime(23, 30), Qt::UTC),
                              QFileDevice::FileModificationTime));
    dated.close();

    FileList* list = view_->list();
    list->populate(folder);
    FileListModel* model = list->file_model();
    QCOMPARE(model->columnCount(), 4);
    const QStringList titles{"Name", "Type", "Size", "Modified"};
    for (int c = 0; c < 4; ++c)
        QCOMPARE(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), titles[c]);
    QCOMPARE(model->rowCount(), 2);  // no folders, no hidden files
    auto cell = [model](int row, int column) {
        return model->data(model->index(row, column), Qt::DisplayRole).toString();
    };
    QCOMPARE(cell(0, FileListModel::kName), QString("a_empty.txt"));
    QCOMPARE(cell(0, FileListModel::kSize), QString());
    QCOMPARE(cell(1, FileListModel::kName), QString("b_photo.jpg"));
    QCOMPARE(cell(1, FileListModel::kSize), QString("5"));
    QCOMPARE(cell(1, FileListModel::kModified), QString("03-07-2009"));
    QCOMPARE(cell(1, FileListModel::kType), QString("JPEG image"));
}

void FolderViewTest::choosing_a_folder_fills_the_list() {
    app_test::write_text_file(path("home/photos/one.jpg"), "1");
    FolderTree* tree = view_->tree();
    tree->topLevelItem(0)->setExpanded(true);
    tree->setCurrentItem(tree->topLevelItem(0)->child(2));  // photos
    QCOMPARE(view_->list()->current_folder_path(), path("home/photos"));
    QCOMPARE(view_->list()->file_model()->rowCount(), 1);
    // A folder that cannot be listed any more still becomes the current one; the rows stay.
    view_->list()->populate(path("home/gone"));
    QCOMPARE(view_->list()->current_folder_path(), path("home/gone"));
    QCOMPARE(view_->list()->file_model()->rowCount(), 1);
}

void FolderViewTest::selected_files_in_index_order() {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        app_test::write_text_file(path("home/") + name, "x");
    FileList* list = view_->list();
    list->populate(path("home"));  // a b c d notes.txt
    QCOMPARE(list->first_selected_file().index, -1);
    QItemSelectionModel* selection = list->selectionModel();
    auto select_row = [&](int row) {
        selection->select(list->file_model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    select_row(3);
    select_row(1);
    QCOMPARE(list->first_selected_file().index, 1);
    QCOMPARE(list->first_selected_file().name, QString("b.jpg"));
    QCOMPARE(list->next_selected_file(1).index, 3);
    QCOMPARE(list->next_selected_file(1).name, QString("d.jpg"));
    QCOMPARE(list->next_selected_file(3).index, -1);
    QVERIFY(list->selectionMode() == QAbstractItemView::ExtendedSelection);
}

QTEST_MAIN(FolderViewTest)
#include "folder_view_test.moc"
