/*
 * Keeps a folder-only tree that is read from the disk lazily and kept matched to it while items
 * are open. init_roots makes the top-level items; expanding an item first refills its children
 * through populate and then watches its folder, and collapsing stops watching it. A change the
 * watcher reports reaches sync_folder, which edits the children in place so that open sub-items
 * survive. Every item stores its absolute path under kPathRole, and show_hidden_ decides what each
 * folder read returns. select_this_folder walks down from a root by name, reading again whenever a
 * child is missing.
 */
#include "app/folder_tree.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QTreeWidgetItemIterator>
#include <algorithm>

#include "app/file_list_model.h"
#include "app/pane_support.h"
#include "support/elog/elog.h"

namespace pelmora {

namespace {

// Hidden folders only when the user asked for them, as in the file list.
QDir::Filters folder_filter(bool hidden) {
    // QDir::Filters() is the empty set, so when hidden is false the hidden flag is simply left
    // out; "." and ".." are always excluded.
    return QDir::Dirs | QDir::NoDotAndDotDot | (hidden ? QDir::Hidden : QDir::Filters());
}

// Only the first entry is asked for, so a large folder is not listed in full just to decide
// whether the expand button shows.
bool has_sub_folders(const QString& path, bool hidden) {
    QDirIterator it(path, folder_filter(hidden));
    return it.hasNext();
}

// In the file list's name order.
QFileInfoList sub_folders(const QString& path, bool hidden) {
    // The order is set right after by the list's own name comparison, so QDir's sorting would be
    // wasted work.
    QFileInfoList folders = QDir(path).entryInfoList(folder_filter(hidden), QDir::NoSort);
    std::sort(folders.begin(), folders.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return FileListModel::compare_names(a.fileName(), b.fileName()) < 0;
    });
    return folders;
}

// Compares the shown text, which is the file name for every item below a root; the first match
// wins.
QTreeWidgetItem* child_named(QTreeWidgetItem* item, const QString& name) {
    for (int i = 0; i < item->childCount(); ++i)
        if (item->child(i)->text(0) == name) return item->child(i);
    return nullptr;
}

// The added slash keeps "/mnt/data2" from counting as inside "/mnt/data"; a folder of "/" already
// ends in one, so its prefix stays "/".
bool is_inside(const QString& path, const QString& folder) {
    if (path == folder) return true;
    QString prefix = folder.endsWith('/') ? folder : folder + '/';
    return path.startsWith(prefix);
}

}  // namespace

FolderTree::FolderTree(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Slots run in the order they were connected, so the children are read before the folder
    // starts being watched.
    connect(this, &QTreeWidget::itemExpanded, this, &FolderTree::populate);
    connect(this, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { watch(item, true); });
    connect(this, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* item) { watch(item, false); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &FolderTree::sync_folder);
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
                if (current) emit folder_chosen(item_path(current));
            });
}

// A null item gives an empty path, which watch then skips.
QString FolderTree::item_path(const QTreeWidgetItem* item) {
    return item ? item->data(0, kPathRole).toString() : QString();
}

QTreeWidgetItem* FolderTree::add_folder_item(QTreeWidgetItem* parent, const QString& text,
                                             const QString& path) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, text);
    item->setData(0, kPathRole, path);
    item->setIcon(0, icon_provider().icon(QFileIconProvider::Folder));
    // The expand button shows before the children exist; they are read on expanding.
    item->setChildIndicatorPolicy(has_sub_folders(path, show_hidden_)
                                      ? QTreeWidgetItem::ShowIndicator
                                      : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    return item;
}

// The home path is cleaned so that top_level_ancestor can compare it directly with the paths
// stored on the items.
void FolderTree::init_roots(const QString& home, const QStringList& mount_points) {
    clear();
    home_ = QDir::cleanPath(home);
    add_folder_item(nullptr, "Home", home_);
    for (const QString& mount : mount_points) add_folder_item(nullptr, mount, mount);
}

void FolderTree::populate(QTreeWidgetItem* item) {
    if (!item) return;
    QDir folder(item_path(item));
    // Returning here, before any child is taken away, is what keeps the old children.
    if (!folder.exists() || !folder.isReadable()) return;  // the old children stay
    const QFileInfoList children = sub_folders(folder.path(), show_hidden_);
    log_line("[WndProc] PopulateTree BEGINs\n", 0, 0);
    RefillGuard guard(this);
    // All children are deleted, so anything open below them closes.
    qDeleteAll(item->takeChildren());
    for (const QFileInfo& child : children) {
        add_folder_item(item, child.fileName(), child.absoluteFilePath());
    }
    log_line("[WndProc] PopulateTree ENDs\n", 0, 0);
}

void FolderTree::watch(QTreeWidgetItem* item, bool open) {
    const QString path = item_path(item);
    if (path.isEmpty()) return;
    if (open)
        watcher_.addPath(path);
    else
        watcher_.removePath(path);
}

// Several open items can show the same folder, for example once under the home root and once under
// a mount point; each one is updated. When none is open, the folder stops being watched.
void FolderTree::sync_folder(const QString& path) {
    QList<QTreeWidgetItem*> open_items;
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        if ((*it)->isExpanded() && item_path(*it) == path) open_items << *it;
    if (open_items.isEmpty()) {
        watcher_.removePath(path);
        return;
    }
    const QFileInfoList folders = sub_folders(path, show_hidden_);
    QSet<QString> names;
    for (const QFileInfo& folder : folders) names.insert(folder.fileName());
    for (QTreeWidgetItem* item : open_items) {
        // Walks backwards so that removing a child does not shift the ones not yet checked.
        for (int i = item->childCount() - 1; i >= 0; --i)
            if (!names.contains(item->child(i)->text(0))) delete item->takeChild(i);
        // What is left is in disk order already: walk both and insert what is new.
        for (int i = 0; i < folders.size(); ++i) {
            const QString name = folders[i].fileName();
            // A child already in place keeps its item and its open subtree. Otherwise the new item
            // is appended and then moved to index i. Example: children [a, c] with disk [a, b, c]:
            // a matches; b is appended to give [a, c, b] and moved to 1 to give [a, b, c]; c then
            // matches.
            if (i < item->childCount() && item->child(i)->text(0) == name) continue;
            add_folder_item(item, name, folders[i].absoluteFilePath());
            item->insertChild(i, item->takeChild(item->childCount() - 1));
        }
        while (item->childCount() > folders.size()) delete item->takeChild(item->childCount() - 1);
    }
}

void FolderTree::set_show_hidden(bool on) {
    if (show_hidden_ == on) return;
    show_hidden_ = on;
    QStringList open_folders;
    // The paths are gathered first because sync_folder adds and removes items, which would disturb
    // this walk.
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        if ((*it)->isExpanded()) open_folders << item_path(*it);
    for (const QString& folder : open_folders) sync_folder(folder);
}

// Home wins even over a deeper mount point. Example: home /home/u with mounts "/" and "/home":
// /home/u/x gives home; /home/v gives "/home", whose length of 5 beats 1.
QTreeWidgetItem* FolderTree::top_level_ancestor(const QString& path) const {
    // The home folder first, then the deepest mount point holding the path.
    QTreeWidgetItem* best = nullptr;
    int best_length = -1;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* root = topLevelItem(i);
        const QString root_path = item_path(root);
        if (!is_inside(path, root_path)) continue;
        if (root_path == home_) return root;
        if (root_path.size() > best_length) {
            best = root;
            best_length = root_path.size();
        }
    }
    return best;
}

int FolderTree::select_this_folder(const QString& path) {
    // Relative paths resolve against the working folder; cleanPath drops "..", "." and a trailing
    // slash.
    const QString target = QDir::cleanPath(QDir(path.isEmpty() ? home_ : path).absolutePath());
    if (!QFileInfo(target).isDir()) return kSelectDone;  // unknown folder: tree unchanged
    QTreeWidgetItem* item = top_level_ancestor(target);
    if (!item) return kSelectNoAncestor;

    // Example: root /home/u and target /home/u/Pictures/2020 give rest "/Pictures/2020", which
    // splits into Pictures and 2020.
    const QString rest = target.mid(item_path(item).size());
    int result = kSelectDone;
    // Expanding an item for the first time emits itemExpanded and so reads its children; an item
    // already open emits nothing, which is why a miss below reads again.
    item->setExpanded(true);
    for (const QString& name : rest.split('/', Qt::SkipEmptyParts)) {
        QTreeWidgetItem* match = child_named(item, name);
        if (!match) {
            populate(item);  // expanded earlier: the folder may be newer than its children
            match = child_named(item, name);
        }
        if (!match) {
            result = kSelectChildMissing;  // the part found so far stays open
            break;
        }
        item = match;
        item->setExpanded(true);
    }
    // The deepest folder found is chosen even when a part is missing; a change of current item
    // also emits folder_chosen.
    setCurrentItem(item);
    scrollToItem(item);
    setFocus();
    log_format("[SelectThisFolder] ContinueSelectThisFolder returned iret(%d)\n", 0, 0, result);
    return result;
}

}  // namespace pelmora
