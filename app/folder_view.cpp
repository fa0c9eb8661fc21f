#include "app/folder_view.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QMimeDatabase>
#include <QStorageInfo>
#include <QUrl>
#include <algorithm>

#include "support/elog/elog.h"

namespace pelmora {

namespace {

constexpr QDir::Filters kFolderFilter = QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden;
constexpr QDir::Filters kFileFilter = QDir::Files;  // no QDir::Hidden: hidden files stay out
constexpr QDir::SortFlags kOrder = QDir::Name | QDir::IgnoreCase;

struct ColumnRow {
    const char* title;
    int width;
};
constexpr ColumnRow kListColumns[FileListModel::kColumnCount] = {
    {"Name", 220}, {"Type", 80}, {"Size", 60}, {"Modified", 110}};

const QFileIconProvider& icon_provider() {
    static const QFileIconProvider provider;
    return provider;
}

bool has_sub_folders(const QString& path) {
    QDirIterator it(path, kFolderFilter);
    return it.hasNext();
}

// Busy cursor and frozen drawing while a pane is refilled.
class RefillGuard {
public:
    explicit RefillGuard(QWidget* widget) : widget_(widget) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        widget_->setUpdatesEnabled(false);
    }
    ~RefillGuard() {
        widget_->setUpdatesEnabled(true);
        QApplication::restoreOverrideCursor();
    }
    RefillGuard(const RefillGuard&) = delete;
    RefillGuard& operator=(const RefillGuard&) = delete;

private:
    QWidget* widget_;
};

// Memory file systems and read-only package images (one per installed snap) hold no photos;
// as roots they would only crowd the tree. They stay reachable under "/".
bool is_memory_or_image_mount(const QByteArray& type) {
    constexpr const char* kSkipped[] = {"tmpfs", "devtmpfs", "ramfs", "squashfs", "autofs"};
    for (const char* skipped : kSkipped)
        if (type == skipped) return true;
    return false;
}

QTreeWidgetItem* child_named(QTreeWidgetItem* item, const QString& name) {
    for (int i = 0; i < item->childCount(); ++i)
        if (item->child(i)->text(0) == name) return item->child(i);
    return nullptr;
}

bool is_inside(const QString& path, const QString& folder) {
    if (path == folder) return true;
    QString prefix = folder.endsWith('/') ? folder : folder + '/';
    return path.startsWith(prefix);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Folder tree

FolderTree::FolderTree(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QTreeWidget::itemExpanded, this, &FolderTree::populate);
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
                if (current) emit folder_chosen(item_path(current));
            });
}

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
    item->setChildIndicatorPolicy(has_sub_folders(path)
                                      ? QTreeWidgetItem::ShowIndicator
                                      : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    return item;
}

void FolderTree::init_roots(const QString& home, const QStringList& mount_points) {
    clear();
    home_ = QDir::cleanPath(home);
    add_folder_item(nullptr, "Home", home_);
    for (const QString& mount : mount_points) add_folder_item(nullptr, mount, mount);
}

void FolderTree::populate(QTreeWidgetItem* item) {
    if (!item) return;
    QDir folder(item_path(item));
    if (!folder.exists() || !folder.isReadable()) return;  // the old children stay
    const QFileInfoList children = folder.entryInfoList(kFolderFilter, kOrder);
    log_line("[WndProc] PopulateTree BEGINs\n", 0, 0);
    RefillGuard guard(this);
    qDeleteAll(item->takeChildren());
    for (const QFileInfo& child : children) {
        add_folder_item(item, child.fileName(), child.absoluteFilePath());
    }
    log_line("[WndProc] PopulateTree ENDs\n", 0, 0);
}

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
    const QString target = QDir::cleanPath(QDir(path.isEmpty() ? home_ : path).absolutePath());
    if (!QFileInfo(target).isDir()) return kSelectDone;  // unknown folder: tree unchanged
    QTreeWidgetItem* item = top_level_ancestor(target);
    if (!item) return kSelectNoAncestor;

    const QString rest = target.mid(item_path(item).size());
    int result = kSelectDone;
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
    setCurrentItem(item);
    scrollToItem(item);
    setFocus();
    log_format("[SelectThisFolder] ContinueSelectThisFolder returned iret(%d)\n", 0, 0, result);
    return result;
}

// ---------------------------------------------------------------------------------------------
// File list model

bool FileListModel::populate(const QString& folder) {
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable()) return false;
    const QFileInfoList files = dir.entryInfoList(kFileFilter, kOrder);
    beginResetModel();
    rows_.assign(files.begin(), files.end());
    type_names_.assign(rows_.size(), QString());
    endResetModel();
    return true;
}

QString FileListModel::file_path(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
    return rows_[row].absoluteFilePath();
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString FileListModel::size_text(qint64 size) {
    return size == 0 ? QString() : QString::number(size);
}

QString FileListModel::modified_text(const QDateTime& time) {
    return time.toUTC().toString("MM-dd-yyyy");
}

QString FileListModel::type_name(int row) const {
    QString& name = type_names_[row];
    if (name.isEmpty()) {
        static const QMimeDatabase mime;
        name = mime.mimeTypeForFile(rows_[row], QMimeDatabase::MatchExtension).comment();
    }
    return name;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const QFileInfo& info = rows_[index.row()];
    if (role == Qt::DecorationRole && index.column() == kName) return icon_provider().icon(info);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case kName: return info.fileName();
        case kType: return type_name(index.row());
        case kSize: return size_text(info.size());
        case kModified: return modified_text(info.lastModified());
        default: return {};
    }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || section >= kColumnCount) return {};
    return QString(kListColumns[section].title);
}

// ---------------------------------------------------------------------------------------------
// File list

FileList::FileList(QWidget* parent) : QTreeView(parent), model_(new FileListModel(this)) {
    setModel(model_);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int c = 0; c < FileListModel::kColumnCount; ++c) setColumnWidth(c, kListColumns[c].width);
    connect(this, &QAbstractItemView::doubleClicked, this, &FileList::open_file);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FileList::note_selection_change);
    connect(model_, &QAbstractItemModel::modelReset, this, &FileList::note_selection_change);
}

void FileList::populate(const QString& folder) {
    current_folder_path_ = folder;  // also when the folder cannot be read
    log_line("[WndProc] PopulateList BEGINs\n", 0, 0);
    RefillGuard guard(this);
    model_->populate(folder);
    log_line("[WndProc] PopulateList ENDs\n", 0, 0);
}

void FileList::open_file(const QModelIndex& index) {
    const QString path = model_->file_path(index.row());
    if (!path.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void FileList::note_selection_change() {
    if (settle_pending_) return;
    settle_pending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            settle_pending_ = false;
            emit selection_settled();
        },
        Qt::QueuedConnection);
}

SelectedFile FileList::next_selected_file(int after_index) const {
    SelectedFile found;
    for (const QModelIndex& index : selectionModel()->selectedRows(FileListModel::kName)) {
        const int row = index.row();
        if (row > after_index && (found.index < 0 || row < found.index)) {
            found.index = row;
            found.name = index.data().toString();
        }
    }
    return found;
}

SelectedFile FileList::first_selected_file() const { return next_selected_file(-1); }

// ---------------------------------------------------------------------------------------------
// Both panes

FolderView::FolderView(QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), tree_(new FolderTree(this)), list_(new FileList(this)) {
    setChildrenCollapsible(false);
    connect(tree_, &FolderTree::folder_chosen, list_, &FileList::populate);
}

QStringList FolderView::system_mount_points() {
    QStringList mounts;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        if (!volume.isValid() || !volume.isReady() || !QFileInfo(root).isDir()) continue;
        if (root != "/" && is_memory_or_image_mount(volume.fileSystemType())) continue;
        if (!mounts.contains(root)) mounts << root;
    }
    std::sort(mounts.begin(), mounts.end());
    return mounts;
}

}  // namespace pelmora
