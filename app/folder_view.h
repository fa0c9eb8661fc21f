// The folder tree (folders only, one root per mount point plus the home folder) and the file
// list of the chosen folder, side by side.
#pragma once

#include <QAbstractTableModel>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QListView>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QString>
#include <QStringList>
#include <QTreeView>
#include <QTreeWidget>
#include <vector>

class QMenu;
class QMimeData;
class QStackedWidget;

namespace pelmora {

// Result codes of FolderTree::select_this_folder.
constexpr int kSelectDone = 1;
constexpr int kSelectNoAncestor = -20;
constexpr int kSelectChildMissing = -40;

class ThumbnailCache;

// The list's view modes, with the command ids of the view menus.
enum class ViewMode { kLargeIcons = 32820, kSmallIcons = 32821, kList = 32822, kDetails = 32823 };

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

// Rows of the files of one folder (hidden ones only when asked for); cell texts are produced
// when asked for.
class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kName, kType, kSize, kModified, kColumnCount };

    explicit FileListModel(QObject* parent = nullptr);

    // False when the folder cannot be read; the old rows then stay.
    bool populate(const QString& folder);
    // Reads the folder again and changes only the rows that differ, so the selection stays.
    bool refresh(const QString& folder);
    QString file_path(int row) const;
    int row_of(const QString& name) const;

    // By name (case left aside, digits by value), type, size in bytes or time of change;
    // rows keep their selection.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sort_column() const { return sort_column_; }
    Qt::SortOrder sort_order() const { return sort_order_; }
    // < 0, 0 or > 0 as `a` comes before, with or after `b` in name order.
    static int compare_names(const QString& a, const QString& b);

    // Takes effect at the next populate or refresh.
    void set_show_hidden(bool on) { show_hidden_ = on; }
    bool show_hidden() const { return show_hidden_; }

    // Large icons show pictures of JPEG files, made in the background.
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
    };
    QString type_name(const Row& row) const;
    bool before(const Row& a, const Row& b) const;
    void show_thumbnail(const QString& path);
    std::vector<Row> rows_;
    int sort_column_ = kName;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
    ThumbnailCache* cache_;
    bool thumbnails_ = false;
    bool show_hidden_ = false;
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
    // The current folder again; rows that did not change keep their selection.
    void refresh();
    void set_show_hidden(bool on);
    const QString& current_folder_path() const { return current_folder_path_; }
    // Selects these names (only) in the current folder; returns how many were found.
    int select_names(const QStringList& names);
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
    QFileSystemWatcher watcher_;  // the current folder: outputs appear as they are written
    QTimer refresh_delay_;        // one refresh per burst of changes
};

// Large icons: every picture or type icon in the same square, so captions line up, and the
// name wrapped under it over a few lines, broken inside words when it has to be.
class IconCaptionDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kCaptionLines = 3;
    static constexpr int kPadding = 4;

    explicit IconCaptionDelegate(QListView* view);
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The caption's lines for this width; the last one ends in "…" when the name is longer.
    static QStringList caption_lines(const QString& text, const QFont& font, int width);

private:
    QListView* view_;
};

// The list in the icon and list view modes; same rows and selection as the details view.
class FileIconView : public QListView {
    Q_OBJECT
public:
    explicit FileIconView(FileList* details, QWidget* parent = nullptr);
    // Lays the names out for the mode: wrapped under large icons, on one line otherwise.
    void show_mode(pelmora::ViewMode mode);

private:
    // Small icons stand in columns as wide as the longest name, as file managers show them.
    void fit_grid_to_names();
    pelmora::ViewMode mode_ = pelmora::ViewMode::kDetails;
    bool refit_pending_ = false;
    IconCaptionDelegate* caption_delegate_;
    QStyledItemDelegate* plain_delegate_;
};

class FolderView : public QSplitter {
    Q_OBJECT
public:
    explicit FolderView(QWidget* parent = nullptr);

    FolderTree* tree() const { return tree_; }
    FileList* list() const { return list_; }
    FileIconView* icon_view() const { return icon_view_; }
    // The view the user sees now: the details list or the icon view.
    QAbstractItemView* shown_view() const;

    void set_view_mode(ViewMode mode);
    ViewMode view_mode() const { return mode_; }
    // Hidden files and folders, in the list and the tree alike.
    void set_show_hidden(bool on);
    bool show_hidden() const { return tree_->show_hidden(); }

    // The menus of the list: on an item (its default open action, "Open containing folder",
    // processing) and on empty space (the view modes). The caller owns and shows them.
    QMenu* create_item_menu(const QModelIndex& index);
    QMenu* create_view_menu();
    // Opens files and folders with the desktop's programs (false: none opens it); tests put a
    // recorder here.
    void set_url_opener(std::function<bool(const QUrl&)> opener) { open_url_ = std::move(opener); }
    // Opens the file or folder with the desktop's program, or says that there is none.
    void open_with_desktop(const QString& path);

    // The home folder and every mounted folder of the system.
    static QStringList system_mount_points();

signals:
    void view_mode_changed(ViewMode mode);
    // "Process this file" / "Process selected files": the files are selected in the list.
    void process_selected_requested();

private:
    void show_context_menu(QAbstractItemView* view, const QPoint& position);

    FolderTree* tree_;
    FileList* list_;
    FileIconView* icon_view_;
    QStackedWidget* list_stack_;
    ViewMode mode_ = ViewMode::kDetails;
    std::function<bool(const QUrl&)> open_url_;
};

}  // namespace pelmora
