/*
 * Holds the files of one folder as table rows with five columns, ordered by the chosen column with
 * the name as the tie-breaker. populate() rebuilds the rows inside a model reset; refresh() merges
 * a new listing into the rows in place, removing, updating and inserting rows one by one and
 * sorting only when the order broke, so views keep their selection. Type text and pixel dimensions
 * are looked up on first need and cached in the row. Thumbnails are asked of the ThumbnailCache in
 * data(); its ready signal makes show_thumbnail() announce a new decoration for that row. Drags
 * carry the rows' files as URLs.
 */
#include "app/file_list_model.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QLocale>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPixmap>
#include <QSet>
#include <QUrl>
#include <algorithm>

#include "app/pane_support.h"
#include "app/thumbnails.h"
#include "engine/base/name_order.h"

namespace pelmora {

namespace {

// Hidden files only when the user asked for them, as in the folder tree.
QDir::Filters file_filter(bool hidden) {
    // QDir::Files only: subfolders are never listed.
    return QDir::Files | (hidden ? QDir::Hidden : QDir::Filters());
}

constexpr const char* kColumnTitles[FileListModel::kColumnCount] = {"Name", "Type", "Size",
                                                                    "Modified", "Dimensions"};

// Unknown sizes count as area 0, so they come before every picture in ascending order.
qint64 area(const QSize& size) { return size.isValid() ? qint64(size.width()) * size.height() : 0; }

}  // namespace

FileListModel::FileListModel(QObject* parent)
    : QAbstractTableModel(parent), cache_(new ThumbnailCache(this)) {
    connect(cache_, &ThumbnailCache::ready, this, &FileListModel::show_thumbnail);
}

bool FileListModel::populate(const QString& folder) {
    QDir dir(folder);
    // A missing or unreadable folder leaves the rows as they were, with no reset, and returns
    // false.
    if (!dir.exists() || !dir.isReadable()) return false;
    const QFileInfoList files = dir.entryInfoList(file_filter(show_hidden_), QDir::NoSort);
    beginResetModel();
    cache_->clear();
    rows_.clear();
    // Type and pixel size stay empty until first asked for.
    for (const QFileInfo& file : files) rows_.push_back(Row{file, {}, {}, false});
    // Uses the current column and order, so a new folder keeps the order the user chose.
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
    // Walking from the bottom keeps the rows still to be visited at their indexes when one is
    // erased; each matched name leaves the hash, so what remains afterwards are the new files.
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
    // Each new file is placed by upper_bound, after any row that compares equal to it; sorting
    // them first gives them their order among themselves.
    std::sort(added.begin(), added.end(), [this](const QFileInfo& a, const QFileInfo& b) {
        return before(Row{a, {}, {}, false}, Row{b, {}, {}, false});
    });
    for (const QFileInfo& file : added) {
        const Row row{file, {}, {}, false};
        const auto at =
            std::upper_bound(rows_.begin(), rows_.end(), row,
                             [this](const Row& a, const Row& b) { return before(a, b); });
        const int position = static_cast<int>(at - rows_.begin());
        beginInsertRows({}, position, position);
        rows_.insert(at, row);
        endInsertRows();
    }
    // A row whose size or time changed may now be out of place under the size or date order;
    // sort() moves it with a layout change.
    if (!std::is_sorted(rows_.begin(), rows_.end(),
                        [this](const Row& a, const Row& b) { return before(a, b); }))
        sort(sort_column_, sort_order_);
    return true;
}

int FileListModel::compare_names(const QString& a, const QString& b) {
    // The engine's order, on the names' bytes as the disk holds them: a folder run takes its
    // files in the order the list shows.
    const QByteArray na = QFile::encodeName(a), nb = QFile::encodeName(b);
    // The result is read by its sign in before().
    return pelraw::compare_names(std::string_view(na.constData(), na.size()),
                                 std::string_view(nb.constData(), nb.size()));
}

// Strict ordering: kName has no case of its own and compares names only. Sorting by Size
// descending puts 10 KB before 2 KB; two files of equal size are told apart by their names, and
// descending reverses that too.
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
        case kDimensions: {
            const qint64 pa = area(pixel_size(a)), pb = area(pixel_size(b));
            order = pa < pb ? -1 : pa > pb;
            break;
        }
        default: break;
    }
    // Equal keys fall back on the names, so the order never depends on the disk's.
    if (order == 0) order = compare_names(a.info.fileName(), b.info.fileName());
    // Descending flips the test, not the operands, so equal rows are false both ways and the sorts
    // stay valid.
    return sort_order_ == Qt::AscendingOrder ? order < 0 : order > 0;
}

void FileListModel::sort(int column, Qt::SortOrder order) {
    // A column out of range leaves the order as it was.
    if (column < 0 || column >= kColumnCount) return;
    sort_column_ = column;
    sort_order_ = order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Views hold persistent indexes (selection, current row); they are remapped below so they
    // follow their files.
    const QModelIndexList before_sort = persistentIndexList();
    std::vector<int> old_rows(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) old_rows[i] = static_cast<int>(i);
    // old_rows[i] is the old row now at position i, and new_row_of inverts it: rows c, a, b by
    // name give old_rows 1, 2, 0 and new_row_of 2, 0, 1.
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
    // Linear search; the first row with that exact name, -1 when none has it.
    for (size_t row = 0; row < rows_.size(); ++row)
        if (rows_[row].info.fileName() == name) return static_cast<int>(row);
    return -1;
}

void FileListModel::set_thumbnails(bool on) {
    if (thumbnails_ == on) return;
    thumbnails_ = on;
    // Only the Name column's decoration changes; every row is announced so views ask data() again.
    if (!rows_.empty()) emit dataChanged(index(0, kName), index(rowCount() - 1, kName));
}

void FileListModel::show_thumbnail(const QString& path) {
    const int row = row_of(QFileInfo(path).fileName());
    // The full path must match too, as a thumbnail of the folder shown before populate() can still
    // arrive.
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
    // A selected row brings an index for each of its columns; the set makes each file go out once.
    QSet<int> rows;
    for (const QModelIndex& index : indexes) {
        if (!index.isValid() || rows.contains(index.row())) continue;
        rows.insert(index.row());
        urls << QUrl::fromLocalFile(file_path(index.row()));
    }
    // The drag that asked for it takes ownership of the returned object.
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

Qt::DropActions FileListModel::supportedDragActions() const { return Qt::CopyAction; }

QString FileListModel::file_path(int row) const {
    // A row out of range gives an empty path.
    if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
    return rows_[row].info.absoluteFilePath();
}

// A flat table: only the root has rows.
int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString FileListModel::size_text(qint64 size) {
    // Size 0 shows an empty cell; below 1 MiB no decimals, above one, in 1024-based units, so
    // 3,145,728 bytes is 3.0 MB in an English locale.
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
        const QMimeType type = mime.mimeTypeForFile(row.info, QMimeDatabase::MatchExtension);
        // A type the extension does not tell gets the camera raw name; if that is empty too, the
        // MIME type's comment is used.
        if (type.isDefault()) row.type = camera_raw_type(row.info.absoluteFilePath());
        if (row.type.isEmpty()) row.type = type.comment();
    }
    return row.type;
}

QSize FileListModel::pixel_size(const Row& row) const {
    if (!row.pixels_read) {
        // pixels_read stops a second read of a file whose size could not be found.
        row.pixels = picture_size(row.info.absoluteFilePath());
        row.pixels_read = true;
    }
    return row.pixels;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const QFileInfo& info = rows_[index.row()].info;
    if (role == Qt::DecorationRole && index.column() == kName) {
        if (thumbnails_) {
            const QImage picture = cache_->find_or_request(
                info.absoluteFilePath(), info.lastModified().toMSecsSinceEpoch() ^ info.size());
            if (!picture.isNull()) return QIcon(QPixmap::fromImage(picture));
        }
        return icon_provider().icon(info);
    }
    if (role == Qt::TextAlignmentRole && (index.column() == kSize || index.column() == kDimensions))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    // The exact byte count, as the column rounds it.
    if (role == Qt::ToolTipRole && index.column() == kSize && info.size() > 0)
        return QLocale().toString(info.size()) + " bytes";
    if (role == Qt::ToolTipRole && index.column() == kName) return info.fileName();
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case kName: return info.fileName();
        case kType: return type_name(rows_[index.row()]);
        case kSize: return size_text(info.size());
        case kModified: return modified_text(info.lastModified());
        case kDimensions: {
            const QSize pixels = pixel_size(rows_[index.row()]);
            // A file whose size is unknown shows an empty cell.
            if (!pixels.isValid()) return QString();
            return QString("%1 x %2").arg(pixels.width()).arg(pixels.height());
        }
        default: return {};
    }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal headers have titles.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || section >= kColumnCount) return {};
    return QString(kColumnTitles[section]);
}

}  // namespace pelmora
