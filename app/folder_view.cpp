#include "app/folder_view.h"

#include <QActionGroup>
#include <QApplication>
#include <QHash>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QSet>
#include <QStackedWidget>
#include <QTextLayout>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <algorithm>

#include "app/mounts.h"
#include "app/thumbnails.h"
#include "engine/name_order.h"

#include "support/elog/elog.h"

namespace pelmora {

namespace {

// Hidden entries only when the user asked for them, in the tree and the list alike.
QDir::Filters folder_filter(bool hidden) {
    return QDir::Dirs | QDir::NoDotAndDotDot | (hidden ? QDir::Hidden : QDir::Filters());
}
QDir::Filters file_filter(bool hidden) {
    return QDir::Files | (hidden ? QDir::Hidden : QDir::Filters());
}
constexpr int kRefreshDelayMs = 150;  // a run writes several files in a row: refresh once
constexpr int kSmallIconSide = 16;
constexpr int kIconSpacing = 6;  // around large icons, and above the first row
constexpr int kListSpacing = 2;
constexpr int kSmallCellPadding = 16;  // icon gap and a little air before the next column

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

bool has_sub_folders(const QString& path, bool hidden) {
    QDirIterator it(path, folder_filter(hidden));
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

// In the file list's name order.
QFileInfoList sub_folders(const QString& path, bool hidden) {
    QFileInfoList folders = QDir(path).entryInfoList(folder_filter(hidden), QDir::NoSort);
    std::sort(folders.begin(), folders.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return FileListModel::compare_names(a.fileName(), b.fileName()) < 0;
    });
    return folders;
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
    const QFileInfoList children = sub_folders(folder.path(), show_hidden_);
    log_line("[WndProc] PopulateTree BEGINs\n", 0, 0);
    RefillGuard guard(this);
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
        for (int i = item->childCount() - 1; i >= 0; --i)
            if (!names.contains(item->child(i)->text(0))) delete item->takeChild(i);
        // What is left is in disk order already: walk both and insert what is new.
        for (int i = 0; i < folders.size(); ++i) {
            const QString name = folders[i].fileName();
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
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        if ((*it)->isExpanded()) open_folders << item_path(*it);
    for (const QString& folder : open_folders) sync_folder(folder);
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

FileListModel::FileListModel(QObject* parent)
    : QAbstractTableModel(parent), cache_(new ThumbnailCache(this)) {
    connect(cache_, &ThumbnailCache::ready, this, &FileListModel::show_thumbnail);
}

bool FileListModel::populate(const QString& folder) {
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable()) return false;
    const QFileInfoList files = dir.entryInfoList(file_filter(show_hidden_), QDir::NoSort);
    beginResetModel();
    cache_->clear();
    rows_.clear();
    for (const QFileInfo& file : files) rows_.push_back(Row{file, {}});
    std::stable_sort(rows_.begin(), rows_.end(),
                     [this](const Row& a, const Row& b) { return before(a, b); });
    endResetModel();
    return true;
}

bool FileListModel::refresh(const QString& folder) {
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable()) return false;
    QHash<QString, QFileInfo> files;
    for (const QFileInfo& file : dir.entryInfoList(file_filter(show_hidden_), QDir::NoSort))
        files.insert(file.fileName(), file);
    for (int row = static_cast<int>(rows_.size()) - 1; row >= 0; --row) {
        const auto found = files.constFind(rows_[row].info.fileName());
        if (found == files.constEnd()) {
            beginRemoveRows({}, row, row);
            rows_.erase(rows_.begin() + row);
            endRemoveRows();
            continue;
        }
        const QFileInfo& file = *found;
        if (rows_[row].info.size() != file.size() ||
            rows_[row].info.lastModified() != file.lastModified()) {
            rows_[row].info = file;
            emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
        }
        files.erase(found);
    }
    // New files go where the order puts them; rows that moved (a changed size or time) are
    // put in place by a layout change, which keeps the selection.
    QList<QFileInfo> added = files.values();
    std::sort(added.begin(), added.end(), [this](const QFileInfo& a, const QFileInfo& b) {
        return before(Row{a, {}}, Row{b, {}});
    });
    for (const QFileInfo& file : added) {
        const Row row{file, {}};
        const auto at =
            std::upper_bound(rows_.begin(), rows_.end(), row,
                             [this](const Row& a, const Row& b) { return before(a, b); });
        const int position = static_cast<int>(at - rows_.begin());
        beginInsertRows({}, position, position);
        rows_.insert(at, row);
        endInsertRows();
    }
    if (!std::is_sorted(rows_.begin(), rows_.end(),
                        [this](const Row& a, const Row& b) { return before(a, b); }))
        sort(sort_column_, sort_order_);
    return true;
}

int FileListModel::compare_names(const QString& a, const QString& b) {
    // The engine's order, on the names' bytes as the disk holds them: a folder run takes its
    // files in the order the list shows.
    const QByteArray na = QFile::encodeName(a), nb = QFile::encodeName(b);
    return pelraw::compare_names(std::string_view(na.constData(), na.size()),
                                 std::string_view(nb.constData(), nb.size()));
}

bool FileListModel::before(const Row& a, const Row& b) const {
    int order = 0;
    switch (sort_column_) {
        case kType: order = compare_names(type_name(a), type_name(b)); break;
        case kSize:
            order = a.info.size() < b.info.size() ? -1 : a.info.size() > b.info.size();
            break;
        case kModified: {
            const QDateTime ta = a.info.lastModified(), tb = b.info.lastModified();
            order = ta < tb ? -1 : ta > tb;
            break;
        }
        default: break;
    }
    // Equal keys fall back on the names, so the order never depends on the disk's.
    if (order == 0) order = compare_names(a.info.fileName(), b.info.fileName());
    return sort_order_ == Qt::AscendingOrder ? order < 0 : order > 0;
}

void FileListModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= kColumnCount) return;
    sort_column_ = column;
    sort_order_ = order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before_sort = persistentIndexList();
    std::vector<int> old_rows(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) old_rows[i] = static_cast<int>(i);
    std::stable_sort(old_rows.begin(), old_rows.end(),
                     [this](int a, int b) { return before(rows_[a], rows_[b]); });
    std::vector<Row> sorted;
    sorted.reserve(rows_.size());
    std::vector<int> new_row_of(rows_.size());
    for (size_t i = 0; i < old_rows.size(); ++i) {
        sorted.push_back(rows_[old_rows[i]]);
        new_row_of[old_rows[i]] = static_cast<int>(i);
    }
    rows_ = std::move(sorted);
    QModelIndexList after_sort;
    for (const QModelIndex& index : before_sort)
        after_sort << this->index(new_row_of[index.row()], index.column());
    changePersistentIndexList(before_sort, after_sort);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int FileListModel::row_of(const QString& name) const {
    for (size_t row = 0; row < rows_.size(); ++row)
        if (rows_[row].info.fileName() == name) return static_cast<int>(row);
    return -1;
}

void FileListModel::set_thumbnails(bool on) {
    if (thumbnails_ == on) return;
    thumbnails_ = on;
    if (!rows_.empty()) emit dataChanged(index(0, kName), index(rowCount() - 1, kName));
}

void FileListModel::show_thumbnail(const QString& path) {
    const int row = row_of(QFileInfo(path).fileName());
    if (row >= 0 && rows_[row].info.absoluteFilePath() == path)
        emit dataChanged(index(row, kName), index(row, kName), {Qt::DecorationRole});
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags base = QAbstractTableModel::flags(index);
    return index.isValid() ? base | Qt::ItemIsDragEnabled : base;
}

QStringList FileListModel::mimeTypes() const { return {"text/uri-list"}; }

QMimeData* FileListModel::mimeData(const QModelIndexList& indexes) const {
    QList<QUrl> urls;
    QSet<int> rows;
    for (const QModelIndex& index : indexes) {
        if (!index.isValid() || rows.contains(index.row())) continue;
        rows.insert(index.row());
        urls << QUrl::fromLocalFile(file_path(index.row()));
    }
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

Qt::DropActions FileListModel::supportedDragActions() const { return Qt::CopyAction; }

QString FileListModel::file_path(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
    return rows_[row].info.absoluteFilePath();
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString FileListModel::size_text(qint64 size) {
    if (size == 0) return {};
    return QLocale().formattedDataSize(size, size < 1024 * 1024 ? 0 : 1,
                                       QLocale::DataSizeTraditionalFormat);
}

QString FileListModel::modified_text(const QDateTime& time) {
    return QLocale().toString(time.toLocalTime(), QLocale::ShortFormat);
}

QString FileListModel::type_name(const Row& row) const {
    if (row.type.isEmpty()) {
        static const QMimeDatabase mime;
        row.type = mime.mimeTypeForFile(row.info, QMimeDatabase::MatchExtension).comment();
    }
    return row.type;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const QFileInfo& info = rows_[index.row()].info;
    if (role == Qt::DecorationRole && index.column() == kName) {
        if (thumbnails_ && has_jpeg_name(info.fileName())) {
            const QImage picture = cache_->find_or_request(
                info.absoluteFilePath(), info.lastModified().toMSecsSinceEpoch() ^ info.size());
            if (!picture.isNull()) return QIcon(QPixmap::fromImage(picture));
        }
        return icon_provider().icon(info);
    }
    if (role == Qt::TextAlignmentRole && index.column() == kSize)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole && index.column() == kSize && info.size() > 0)
        return QLocale().toString(info.size()) + " bytes";
    if (role == Qt::ToolTipRole && index.column() == kName) return info.fileName();
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case kName: return info.fileName();
        case kType: return type_name(rows_[index.row()]);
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
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    for (int c = 0; c < FileListModel::kColumnCount; ++c) setColumnWidth(c, kListColumns[c].width);
    // Every column sorts on a click of its header; by name at first.
    sortByColumn(FileListModel::kName, Qt::AscendingOrder);
    setSortingEnabled(true);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FileList::note_selection_change);
    connect(model_, &QAbstractItemModel::modelReset, this, &FileList::note_selection_change);
    refresh_delay_.setSingleShot(true);
    refresh_delay_.setInterval(kRefreshDelayMs);
    connect(&refresh_delay_, &QTimer::timeout, this, &FileList::refresh);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, &refresh_delay_,
            qOverload<>(&QTimer::start));
}

void FileList::populate(const QString& folder) {
    current_folder_path_ = folder;  // also when the folder cannot be read
    log_line("[WndProc] PopulateList BEGINs\n", 0, 0);
    {
        RefillGuard guard(this);
        if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
        if (model_->populate(folder)) watcher_.addPath(folder);
        // Wide enough for what the folder holds, never narrower than the usual widths.
        for (int c = 0; c < FileListModel::kColumnCount; ++c)
            setColumnWidth(c, std::max(kListColumns[c].width, sizeHintForColumn(c)));
    }
    log_line("[WndProc] PopulateList ENDs\n", 0, 0);
}

void FileList::set_show_hidden(bool on) {
    if (model_->show_hidden() == on) return;
    model_->set_show_hidden(on);
    refresh();
}

void FileList::refresh() {
    if (current_folder_path_.isEmpty()) return;
    model_->refresh(current_folder_path_);
    if (!watcher_.directories().contains(current_folder_path_) &&
        QFileInfo(current_folder_path_).isDir())
        watcher_.addPath(current_folder_path_);
}

int FileList::select_names(const QStringList& names) {
    QItemSelection chosen;
    for (const QString& name : names) {
        const int row = model_->row_of(name);
        if (row >= 0)
            chosen.select(model_->index(row, 0),
                          model_->index(row, FileListModel::kColumnCount - 1));
    }
    selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    if (!chosen.isEmpty()) {
        const QModelIndex first = chosen.first().topLeft();
        selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        scrollTo(first);
    }
    return static_cast<int>(chosen.size());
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

IconCaptionDelegate::IconCaptionDelegate(QListView* view)
    : QStyledItemDelegate(view), view_(view) {}

void IconCaptionDelegate::initStyleOption(QStyleOptionViewItem* option,
                                          const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // The base takes the picture's own size: a wide thumbnail would lift its caption.
    option->decorationSize = view_->iconSize();
}

QStringList IconCaptionDelegate::caption_lines(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    wrap.setAlignment(Qt::AlignHCenter);
    layout.setTextOption(wrap);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == kCaptionLines - 1) {
            const QString rest = text.mid(line.textStart());
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

QSize IconCaptionDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const QSize icon = view_->iconSize();
    const int line = QFontMetrics(option.font).lineSpacing();
    return {icon.width() + 6 * kPadding, icon.height() + kCaptionLines * line + 3 * kPadding};
}

void IconCaptionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    const QString text = item.text;
    item.text.clear();  // drawn below, wrapped as the style would not
    item.rect.adjust(0, kPadding, 0, 0);
    QStyle* style = view_->style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, view_);
    const int top = item.rect.top() + item.decorationSize.height() + kPadding;
    const QRect caption(option.rect.left() + kPadding, top, option.rect.width() - 2 * kPadding,
                        option.rect.bottom() - top);
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    if (selected) {
        const QStringList lines = caption_lines(text, option.font, caption.width());
        const int height = lines.size() * QFontMetrics(option.font).lineSpacing();
        painter->fillRect(caption.adjusted(0, 0, 0, height - caption.height()),
                          option.palette.brush(QPalette::Highlight));
    }
    const int line_height = QFontMetrics(option.font).lineSpacing();
    int y = caption.top();
    for (const QString& line : caption_lines(text, option.font, caption.width())) {
        painter->drawText(QRect(caption.left(), y, caption.width(), line_height),
                          Qt::AlignHCenter | Qt::AlignTop, line);
        y += line_height;
    }
    painter->restore();
}

FileIconView::FileIconView(FileList* details, QWidget* parent)
    : QListView(parent),
      caption_delegate_(new IconCaptionDelegate(this)),
      plain_delegate_(new QStyledItemDelegate(this)) {
    setModel(details->file_model());
    setSelectionModel(details->selectionModel());
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setResizeMode(QListView::Adjust);
    setWrapping(true);
    // Once per burst of changes: a run's outputs come in one row at a time.
    auto refit_soon = [this] {
        if (refit_pending_) return;
        refit_pending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                refit_pending_ = false;
                fit_grid_to_names();
            },
            Qt::QueuedConnection);
    };
    connect(model(), &QAbstractItemModel::modelReset, this, refit_soon);
    connect(model(), &QAbstractItemModel::layoutChanged, this, refit_soon);
    connect(model(), &QAbstractItemModel::rowsInserted, this, refit_soon);
}

void FileIconView::show_mode(pelmora::ViewMode mode) {
    mode_ = mode;
    const bool large = mode == pelmora::ViewMode::kLargeIcons;
    setItemDelegate(large ? static_cast<QAbstractItemDelegate*>(caption_delegate_)
                          : plain_delegate_);
    setViewMode(large ? QListView::IconMode : QListView::ListMode);
    setFlow(mode == pelmora::ViewMode::kList ? QListView::TopToBottom : QListView::LeftToRight);
    const int side = large ? kThumbnailSide : kSmallIconSide;
    setIconSize(QSize(side, side));
    // Names are never cut to fit a cell: large icons wrap them, the other modes size the cells
    // by the names.
    setWordWrap(false);
    setUniformItemSizes(large);
    setSpacing(large ? kIconSpacing : kListSpacing);
    setMovement(QListView::Static);
    // Large icons need no grid: every cell has the delegate's size, and the spacing (which a
    // grid would cancel) keeps the first row off the top edge.
    setGridSize(QSize());
    fit_grid_to_names();
}

void FileIconView::fit_grid_to_names() {
    if (mode_ != pelmora::ViewMode::kSmallIcons) return;
    int widest = 0;
    const QFontMetrics metrics(font());
    for (int row = 0; row < model()->rowCount(); ++row)
        widest =
            std::max(widest, metrics.horizontalAdvance(model()->index(row, 0).data().toString()));
    const int width = kSmallIconSide + widest + kSmallCellPadding;
    setGridSize(QSize(width, std::max(kSmallIconSide, metrics.height()) + kListSpacing * 2));
}

FolderView::FolderView(QWidget* parent)
    : QSplitter(Qt::Horizontal, parent),
      tree_(new FolderTree(this)),
      list_(new FileList),
      icon_view_(new FileIconView(list_)),
      list_stack_(new QStackedWidget(this)),
      open_url_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    setChildrenCollapsible(false);
    list_stack_->addWidget(list_);
    list_stack_->addWidget(icon_view_);
    connect(tree_, &FolderTree::folder_chosen, list_, &FileList::populate);
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(list_), static_cast<QAbstractItemView*>(icon_view_)}) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint& position) { show_context_menu(view, position); });
        connect(view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
            const QString path = list_->file_model()->file_path(index.row());
            if (!path.isEmpty()) open_with_desktop(path);
        });
    }
}

void FolderView::set_show_hidden(bool on) {
    tree_->set_show_hidden(on);
    list_->set_show_hidden(on);
}

QAbstractItemView* FolderView::shown_view() const {
    return mode_ == ViewMode::kDetails ? static_cast<QAbstractItemView*>(list_) : icon_view_;
}

void FolderView::set_view_mode(ViewMode mode) {
    switch (mode) {
        case ViewMode::kLargeIcons:
        case ViewMode::kSmallIcons:
        case ViewMode::kList: icon_view_->show_mode(mode); break;
        case ViewMode::kDetails: break;
        default: return;  // not a view mode: nothing changes
    }
    const bool had_focus = shown_view()->hasFocus();
    mode_ = mode;
    list_->file_model()->set_thumbnails(mode == ViewMode::kLargeIcons);
    list_stack_->setCurrentWidget(shown_view());
    if (had_focus) shown_view()->setFocus();
    emit view_mode_changed(mode);
}

void FolderView::open_with_desktop(const QString& path) {
    if (open_url_(QUrl::fromLocalFile(path))) return;
    // Otherwise nothing at all would happen: say why.
    auto* box = new QMessageBox(QMessageBox::Warning, "Open",
                                QString("No program is set up on this desktop to open \"%1\".")
                                    .arg(QFileInfo(path).fileName()),
                                QMessageBox::Ok, this);
    box->setObjectName("open_failed");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void FolderView::show_context_menu(QAbstractItemView* view, const QPoint& position) {
    const QModelIndex index = view->indexAt(position);
    std::unique_ptr<QMenu> menu(index.isValid() ? create_item_menu(index) : create_view_menu());
    menu->exec(view->viewport()->mapToGlobal(position));
}

QMenu* FolderView::create_item_menu(const QModelIndex& index) {
    QItemSelectionModel* selection = list_->selectionModel();
    const QModelIndex row = list_->file_model()->index(index.row(), FileListModel::kName);
    if (!selection->isRowSelected(index.row(), {})) {
        // As on the desktop: a right click on an unselected file chooses just that one.
        selection->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    selection->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
    const QString path = list_->file_model()->file_path(index.row());
    const int selected = static_cast<int>(selection->selectedRows().size());

    auto* menu = new QMenu(this);
    QAction* open = menu->addAction("&Open", this, [this, path] { open_with_desktop(path); });
    menu->setDefaultAction(open);
    menu->addAction("Open containing &folder", this,
                    [this, path] { open_with_desktop(QFileInfo(path).absolutePath()); });
    menu->addSeparator();
    menu->addAction(selected > 1 ? "&Process selected files" : "&Process this file", this,
                    &FolderView::process_selected_requested);
    return menu;
}

QMenu* FolderView::create_view_menu() {
    auto* menu = new QMenu("View Popup", this);
    auto* group = new QActionGroup(menu);
    const std::pair<const char*, ViewMode> modes[] = {{"Lar&ge Icons", ViewMode::kLargeIcons},
                                                      {"S&mall Icons", ViewMode::kSmallIcons},
                                                      {"&List", ViewMode::kList},
                                                      {"&Details", ViewMode::kDetails}};
    for (const auto& [text, mode] : modes) {
        QAction* action = menu->addAction(text, this, [this, mode = mode] { set_view_mode(mode); });
        action->setCheckable(true);
        action->setChecked(mode == mode_);
        group->addAction(action);
    }
    menu->addSeparator();
    menu->addAction("&Refresh", list_, &FileList::refresh);
    return menu;
}

QStringList FolderView::system_mount_points() {
    QStringList roots;
    for (const std::string& root : tree_roots(parse_mount_table(read_mount_table()))) {
        const QString path = QFile::decodeName(QByteArray::fromStdString(root));
        if (QFileInfo(path).isDir()) roots << path;  // not one that cannot be reached now
    }
    return roots;
}

}  // namespace pelmora
