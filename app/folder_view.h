// The folder tree and the file list of the chosen folder, side by side, with the list's
// menus and its view modes.
#pragma once

#include <QSplitter>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "app/file_icon_view.h"
#include "app/file_list.h"
#include "app/folder_tree.h"

class QAbstractItemView;
class QMenu;
class QStackedWidget;

namespace pelmora {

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
