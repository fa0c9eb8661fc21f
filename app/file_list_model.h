// The rows of the file list: the files of one folder, with their cells and their order.
#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QFileInfo>
#include <QSize>
#include <QString>
#include <QStringList>
#include <vector>

class QMimeData;

namespace pelmora {

class ThumbnailCache;

// Rows of the files of one folder (hidden ones only when asked for); cell texts are produced
// when asked for.
class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kName, kType, kSize, kModified, kDimensions, kColumnCount };

    explicit FileListModel(QObject* parent = nullptr);

    // False when the folder cannot be read; the old rows then stay.
    bool populate(const QString& folder);
    // Reads the folder again and changes only the rows that differ, so the selection stays.
    bool refresh(const QString& folder);
    QString file_path(int row) const;
    int row_of(const QString& name) const;

    // By name (case left aside, digits by value), type, size in bytes, time of change or
    // pixel count; rows keep their selection.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sort_column() const { return sort_column_; }
    Qt::SortOrder sort_order() const { return sort_order_; }
    // < 0, 0 or > 0 as `a` comes before, with or after `b` in name order.
    static int compare_names(const QString& a, const QString& b);

    // Takes effect at the next populate or refresh.
    void set_show_hidden(bool on) { show_hidden_ = on; }
    bool show_hidden() const { return show_hidden_; }

    // Large and small icons show pictures of JPEG and camera raw files, made in the background.
    void set_thumbnails(bool on);
    bool thumbnails() const { return thumbnails_; }
    ThumbnailCache* thumbnail_cache() const { return cache_; }

    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    static QString size_text(qint64 size);
    static QString modified_text(const QDateTime& time);

private:
    struct Row {
        QFileInfo info;
        mutable QString type;  // filled on first request of a cell
        mutable QSize pixels;  // the picture's, read from its header on first request
        mutable bool pixels_read = false;
    };
    QString type_name(const Row& row) const;
    QSize pixel_size(const Row& row) const;
    bool before(const Row& a, const Row& b) const;
    void show_thumbnail(const QString& path);
    std::vector<Row> rows_;
    int sort_column_ = kName;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
    ThumbnailCache* cache_;
    bool thumbnails_ = false;
    bool show_hidden_ = false;
};

}  // namespace pelmora
