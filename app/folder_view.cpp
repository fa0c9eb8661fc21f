/*
 * Lays out the folder tree beside a stack that holds the details list and the icon view, only one
 * of them shown at a time. Choosing a folder in the tree refills the list. Both views send their
 * context menus and double clicks to the same handlers, which read paths and selection from the
 * list's model by row. set_view_mode switches the stack's page and turns thumbnails on only for
 * the two icon modes. Opening goes through a replaceable function, which defaults to
 * QDesktopServices.
 */
#include "app/folder_view.h"

#include <QActionGroup>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QStackedWidget>
#include <memory>

#include "app/mounts.h"

namespace pelmora {

FolderView::FolderView(QWidget* parent)
    : QSplitter(Qt::Horizontal, parent),
      tree_(new FolderTree(this)),
      list_(new FileList),
      icon_view_(new FileIconView(list_)),
      list_stack_(new QStackedWidget(this)),
      open_url_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    setChildrenCollapsible(false);
    // addWidget reparents the list, which was created without a parent, into the stack.
    list_stack_->addWidget(list_);
    list_stack_->addWidget(icon_view_);
    connect(tree_, &FolderTree::folder_chosen, list_, &FileList::populate);
    // The lambda captures the view so that the click position is mapped from the view that asked.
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

// The three icon modes are passed to the icon view; details needs nothing. Any other value returns
// before any state changes.
void FolderView::set_view_mode(ViewMode mode) {
    switch (mode) {
        case ViewMode::kLargeIcons:
        case ViewMode::kSmallIcons:
        case ViewMode::kList: icon_view_->show_mode(mode); break;
        case ViewMode::kDetails: break;
        default: return;  // not a view mode: nothing changes
    }
    // Focus is read before mode_ changes, so it belongs to the view that is about to be hidden.
    const bool had_focus = shown_view()->hasFocus();
    mode_ = mode;
    list_->file_model()->set_thumbnails(mode == ViewMode::kLargeIcons ||
                                        mode == ViewMode::kSmallIcons);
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
    // The box frees itself on close, and open() shows it without blocking.
    box->setObjectName("open_failed");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void FolderView::show_context_menu(QAbstractItemView* view, const QPoint& position) {
    const QModelIndex index = view->indexAt(position);
    // The menu is deleted as soon as exec returns, even though it also has this as its parent.
    std::unique_ptr<QMenu> menu(index.isValid() ? create_item_menu(index) : create_view_menu());
    menu->exec(view->viewport()->mapToGlobal(position));
}

QMenu* FolderView::create_item_menu(const QModelIndex& index) {
    // The list's selection model is used even when the click came from the icon view.
    QItemSelectionModel* selection = list_->selectionModel();
    const QModelIndex row = list_->file_model()->index(index.row(), FileListModel::kName);
    if (!selection->isRowSelected(index.row(), {})) {
        // As on the desktop: a right click on an unselected file chooses just that one.
        selection->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // NoUpdate moves the current index without touching the selection made above.
    selection->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
    const QString path = list_->file_model()->file_path(index.row());
    // The count chooses between the singular and the plural processing text.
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
        // The init-capture copies the loop's binding into the lambda, one mode per action.
        QAction* action = menu->addAction(text, this, [this, mode = mode] { set_view_mode(mode); });
        action->setCheckable(true);
        // The action group makes the checks exclusive; only the current mode starts checked.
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
        // decodeName turns the mount table's bytes into a QString using the local file name
        // encoding.
        const QString path = QFile::decodeName(QByteArray::fromStdString(root));
        if (QFileInfo(path).isDir()) roots << path;  // not one that cannot be reached now
    }
    return roots;
}

}  // namespace pelmora
