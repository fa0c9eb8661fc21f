// The file list of the chosen folder, in columns; it follows the folder's changes on disk.
#pragma once

#include <QFileSystemWatcher>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTreeView>

#include "app/file_list_model.h"

namespace pelmora {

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
    void note_selection_change();

    FileListModel* model_;
    QString current_folder_path_;
    bool settle_pending_ = false;
    QFileSystemWatcher watcher_;  // the current folder: outputs appear as they are written
    QTimer refresh_delay_;        // one refresh per burst of changes
};

}  // namespace pelmora
