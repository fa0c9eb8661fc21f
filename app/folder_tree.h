// The folder tree: folders only, one root per mount point plus the home folder, read from the
// disk as they are opened and kept in line with it while open.
#pragma once

#include <QFileSystemWatcher>
#include <QString>
#include <QStringList>
#include <QTreeWidget>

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
    // Replaces the item's children by the sub-folders of its folder.
    void populate(QTreeWidgetItem* item);
    // Hidden folders are shown only when asked for; open folders follow at once.
    void set_show_hidden(bool on);
    bool show_hidden() const { return show_hidden_; }
    // Opens the tree from the path's top-level ancestor down and selects the deepest folder
    // found; an empty path means the home folder.
    int select_this_folder(const QString& path);

    static QString item_path(const QTreeWidgetItem* item);

    // Brings the children of every open item whose folder is `path` in line with the disk,
    // keeping the items (and what is open below them) that still exist.
    void sync_folder(const QString& path);

signals:
    void folder_chosen(const QString& path);

private:
    void watch(QTreeWidgetItem* item, bool open);
    QFileSystemWatcher watcher_;  // the folders of open items
    QTreeWidgetItem* add_folder_item(QTreeWidgetItem* parent, const QString& text,
                                     const QString& path);
    QTreeWidgetItem* top_level_ancestor(const QString& path) const;
    QString home_;
    bool show_hidden_ = false;
};

}  // namespace pelmora
