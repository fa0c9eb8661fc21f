// The main window: folder tree and file list (or the single-file view) above the control panel.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include "app/confirm_dialog.h"
#include "app/window_notices.h"

class QActionGroup;
class QMenuBar;

namespace pelmora {

class ControlPanel;
class FolderView;
class RunControl;

constexpr int kBackgroundRed = 193, kBackgroundGreen = 204, kBackgroundBlue = 228;

struct WindowOptions {
    QString single_file_path;  // empty: folder mode
    int panel_height = 260;
    QString home;        // root of the tree that stands for the user's documents
    QStringList mounts;  // one tree root each
};

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(const WindowOptions& options);
    ~MainWindow() override;

    ControlPanel* panel() const { return panel_; }
    FolderView* folder_view() const { return folder_view_; }  // null in single-file mode
    RunControl* run_control() const { return run_control_; }
    bool single_file_mode() const { return !single_file_path_.isEmpty(); }

    QMenuBar* menu_bar() const { return menu_bar_; }
    // The overwrite question on screen, or null.
    ConfirmDialog* open_question() const { return question_; }

    void update_process_caption();
    void toggle_full_screen();
    void toggle_menu_bar();
    // A folder selects it in the tree; files select their folder and them in the list.
    bool open_dropped(const QList<QUrl>& urls);
    // Puts the panel's choice into the settings and writes the file.
    void save_choice();
    // Opens "last_processed_folder" in the tree (start-up and "Goto ImgFolder").
    void select_last_processed_folder();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void create_widgets(const WindowOptions& options);
    void create_actions();
    void create_menus();
    void place_window();
    void ask_overwrite(const QString& path);
    // Off while the overwrite question waits for its answer.
    void set_controls_enabled(bool enabled);

    QString single_file_path_;
    WindowNoticeReceiver receiver_;  // declared before the run control: outlives the job
    ControlPanel* panel_ = nullptr;
    FolderView* folder_view_ = nullptr;
    QWidget* content_ = nullptr;  // the folder view or the single-file view
    RunControl* run_control_ = nullptr;
    QMenuBar* menu_bar_ = nullptr;
    QActionGroup* view_actions_ = nullptr;
    QPointer<ConfirmDialog> question_;
};

}  // namespace pelmora
