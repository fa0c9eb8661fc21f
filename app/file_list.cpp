/*
 * Shows a FileListModel as a sortable table of columns and keeps it in step with the folder on
 * disk. populate() loads a folder and points the QFileSystemWatcher at it. Each directoryChanged
 * restarts a single-shot timer, so a burst of writes ends in one refresh(), which the model merges
 * into the rows it already has. Selection changes and model resets are folded into one queued
 * selection_settled signal. next_selected_file() walks the selected rows in ascending row order,
 * so callers start with first_selected_file() and pass back the index they got.
 */
#include "app/file_list.h"

#include <QFileInfo>
#include <QItemSelectionModel>
#include <algorithm>

#include "app/pane_support.h"
#include "support/elog/elog.h"

namespace pelmora {

namespace {

// Each change restarts the timer, so the refresh comes this long after the last change of a burst.
constexpr int kRefreshDelayMs = 150;  // a run writes several files in a row: refresh once

// The usual widths; a folder's longer texts widen their column.
constexpr int kColumnWidths[FileListModel::kColumnCount] = {220, 80, 60, 110, 90};

}  // namespace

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
    for (int c = 0; c < FileListModel::kColumnCount; ++c) setColumnWidth(c, kColumnWidths[c]);
    // Every column sorts on a click of its header; by name at first.
    sortByColumn(FileListModel::kName, Qt::AscendingOrder);
    setSortingEnabled(true);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FileList::note_selection_change);
    // A reset drops the selection without selectionChanged, so it is announced here too.
    connect(model_, &QAbstractItemModel::modelReset, this, &FileList::note_selection_change);
    refresh_delay_.setSingleShot(true);
    refresh_delay_.setInterval(kRefreshDelayMs);
    connect(&refresh_delay_, &QTimer::timeout, this, &FileList::refresh);
    // qOverload picks the argument-less start(): the changed path is dropped and a running timer
    // starts over.
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, &refresh_delay_,
            qOverload<>(&QTimer::start));
}

void FileList::populate(const QString& folder) {
    // Kept even when the model cannot read the folder, so a later refresh(), from the timer or
    // show-hidden, tries this folder again.
    current_folder_path_ = folder;  // also when the folder cannot be read
    log_line("[WndProc] PopulateList BEGINs\n", 0, 0);
    {
        RefillGuard guard(this);
        // The watcher holds at most one folder: the old one is dropped first, and the new one is
        // added only when the model could read it.
        if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
        if (model_->populate(folder)) watcher_.addPath(folder);
        // Wide enough for what the folder holds, never narrower than the usual widths.
        for (int c = 0; c < FileListModel::kColumnCount; ++c)
            setColumnWidth(c, std::max(kColumnWidths[c], sizeHintForColumn(c)));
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
    // Watches the folder again when it is missing from the watcher, as after populate() could not
    // read it but it now exists.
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
    // ClearAndSelect drops the earlier selection even when no name was found.
    selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    if (!chosen.isEmpty()) {
        const QModelIndex first = chosen.first().topLeft();
        // NoUpdate moves the current index to the first found row without touching the selection
        // just made.
        selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        scrollTo(first);
    }
    return static_cast<int>(chosen.size());
}

void FileList::note_selection_change() {
    // Queued, so many selectionChanged in one pass give one signal, sent once control returns to
    // the event loop.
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
    // selectedRows() is not in row order, so the loop keeps the smallest selected row above
    // after_index; with rows 7, 2 and 5 selected and after_index 2, it returns 5.
    for (const QModelIndex& index : selectionModel()->selectedRows(FileListModel::kName)) {
        const int row = index.row();
        if (row > after_index && (found.index < 0 || row < found.index)) {
            found.index = row;
            found.name = index.data().toString();
        }
    }
    return found;
}

// -1 lets row 0 count as after it.
SelectedFile FileList::first_selected_file() const { return next_selected_file(-1); }

}  // namespace pelmora
