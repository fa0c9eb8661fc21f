#include "app/main_window.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/app_settings.h"
#include "app/confirm_dialog.h"
#include "app/control_panel.h"
#include "app/folder_view.h"
#include "app/run_control.h"
#include "app/startup.h"
#include "engine/host.h"
#include "support/elog/elog.h"

namespace pelmora {

namespace {

void paint_background(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor(kBackgroundRed, kBackgroundGreen, kBackgroundBlue));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QWidget* create_single_file_view(const QString& path, QWidget* parent) {
    auto* view = new QGroupBox("Single File Mode", parent);
    auto* layout = new QVBoxLayout(view);
    auto* label = new QLabel(path, view);
    label->setObjectName("single_file_path");
    label->setWordWrap(true);
    layout->addWidget(label);
    layout->addStretch(1);
    return view;
}

}  // namespace

MainWindow::MainWindow(const WindowOptions& options) : single_file_path_(options.single_file_path) {
    setWindowTitle(kWindowTitle);
    move(40, 100);
    resize(kWindowWidth, single_file_mode() ? kSingleFileWindowHeight : kWindowHeight);
    paint_background(this);
    create_widgets(options);
    create_actions();
    receiver_.attach(this);
    set_notice_receiver(&receiver_);
}

MainWindow::~MainWindow() {
    // Notices of a worker still running must not reach a window that is going away.
    receiver_.attach(nullptr);
    receiver_.shut_down();
    if (run_control_) run_control_->stop_for_exit();
    delete run_control_;  // waits for the worker
    run_control_ = nullptr;
    set_notice_receiver(nullptr);
}

void MainWindow::create_widgets(const WindowOptions& options) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (single_file_mode()) {
        layout->addWidget(create_single_file_view(single_file_path_, this), 1);
    } else {
        folder_view_ = new FolderView(this);
        folder_view_->tree()->init_roots(options.home, options.mounts);
        layout->addWidget(folder_view_, 1);
    }
    panel_ = new ControlPanel(this);
    paint_background(panel_);
    panel_->setFixedHeight(options.panel_height);
    panel_->initialise(settings());
    layout->addWidget(panel_);

    FileList* list = folder_view_ ? folder_view_->list() : nullptr;
    FolderTree* tree = folder_view_ ? folder_view_->tree() : nullptr;
    run_control_ = new RunControl(panel_, list, tree, single_file_path_);
}

void MainWindow::create_actions() {
    auto* full_screen = new QShortcut(Qt::Key_Escape, this);
    connect(full_screen, &QShortcut::activated, this, &MainWindow::toggle_full_screen);
    connect(panel_, &ControlPanel::process_requested, run_control_, &RunControl::request_process);
    connect(panel_, &ControlPanel::goto_folder_requested, this,
            &MainWindow::select_last_processed_folder);
    if (folder_view_) {
        connect(folder_view_->tree(), &FolderTree::folder_chosen, this,
                &MainWindow::update_process_caption);
        connect(folder_view_->list(), &FileList::selection_settled, this,
                &MainWindow::update_process_caption);
    }
    update_process_caption();
}

void MainWindow::update_process_caption() {
    const char* caption = kCaptionSingle;
    if (!single_file_mode()) {
        const bool selected = folder_view_->list()->first_selected_file().index >= 0;
        caption = selected ? kCaptionSelected : kCaptionDirectory;
    }
    panel_->set_process_caption(caption);
}

void MainWindow::toggle_full_screen() {
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
}

void MainWindow::select_last_processed_folder() {
    if (!folder_view_) return;
    folder_view_->tree()->select_this_folder(settings().last_processed_folder);
    update_process_caption();
}

bool MainWindow::event(QEvent* event) {
    if (event->type() == RunNoticeEvent::kind()) {
        const auto* notice = static_cast<RunNoticeEvent*>(event);
        run_control_->handle_notice(notice->notice_id, notice->index);
        return true;
    }
    if (event->type() == OverwriteQuestionEvent::kind()) {
        ask_overwrite(static_cast<OverwriteQuestionEvent*>(event)->path);
        return true;
    }
    return QWidget::event(event);
}

void MainWindow::ask_overwrite(const QString& path) {
    // The window goes on handling notices while the question is on screen.
    ConfirmDialog dialog(pelraw::kOverwriteQuestion, path, this);
    receiver_.answer(dialog.exec());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A run in progress ends with its current engine call; no further file is started and
    // questions are answered "keep the file", so nothing is left half written.
    receiver_.shut_down();
    run_control_->stop_for_exit();
    log_line("[WndProc] WM_DESTROY\n", 0, 0);
    event->accept();
}

}  // namespace pelmora
