// The folder tree (folders only, one root per mount point plus the home folder) and the file
// list of the chosen folder, side by side.
#pragma once

#include <QAbstractTableModel>
#include <QFileInfo>
#include <QSplitter>
#include <QString>
#include <QStringList>
#include <QTreeView>
#include <QTreeWidget>
#include <vector>

namespace pelmora {

// Result codes of FolderTree::select_this_folder.
constexpr int kSelectDone = 1;
constexpr int kSelectNoAncestor = -20;
constexpr int kSelectChildMissing = -40;

class FolderTree : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int kPathRole = Qt::UserRole;

    explicit FolderTree(QWidget* parent = nullptr);

    // One top-level item per root, the home folder first.
    void init_roots(const QString& home, const QStringList& mount_points);
    // Replaces the item's children by the sub-folders of its folder (hidden ones included).
    void populate(QTreeWidgetItem* item);
    // Opens the tree from the path's top-level ancestor down and selects the deepest folder
    // found; an empty path means the home folder.
    int select_this_folder(const QString& path);

    static QString item_path(const QTreeWidgetItem* item);

signals:
    void folder_chosen(const QString& path);

private:
    QTreeWidgetItem* add_folder_item(QTreeWidgetItem* parent, const QString& text,
                                     const QString& path);
    QTreeWidgetItem* top_level_ancestor(const QString& path) const;
    QString home_;
};

// Rows of the non-hidden files of one folder; cell texts are produced when asked for.
class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kName, kType, kSize, kModified, kColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    // False when the folder cannot be read; the old rows then stay.
    bool populate(const QString& folder);
    QString file_path(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    static QString size_text(qint64 size);
    static QString modified_text(const QDateTime& time);

private:
    QString type_name(int row) const;
    std::vector<QFileInfo> rows_;
    mutable std::vector<QString> type_names_;  // filled on first request of a cell
};

// A selected list row with its "Name" text; index -1 when there is none.
struct SelectedFile {
    int index = -1;
    QString name;
};

class FileList : public QTreeView {
    Q_OBJECT
public:
    explicit FileList(QWidget* parent = nullptr);

    void populate(const QString& folder);
    const QString& current_folder_path() const { return current_folder_path_; }
    FileListModel* file_model() const { return model_; }

    SelectedFile first_selected_file() const;
    SelectedFile next_selected_file(int after_index) const;

signals:
    // Raised once per burst of selection changes, after they are all done.
    void selection_settled();

private:
    void open_file(const QModelIndex& index);
    void note_selection_change();

    FileListModel* model_;
    QString current_folder_path_;
    bool settle_pending_ = false;
};

class FolderView : public QSplitter {
    Q_OBJECT
public:
    explicit FolderView(QWidget* parent = nullptr);

    FolderTree* tree() const { return tree_; }
    FileList* list() const { return list_; }

    // The home folder and every mounted folder of the system.
    static QStringList system_mount_points();

private:
    FolderTree* tree_;
    FileList* list_;
};

}  // namespace pelmora
