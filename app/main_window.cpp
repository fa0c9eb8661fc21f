#include "app/main_window.h"

#include <QCheckBox>
#include <QActionGroup>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileIconProvider>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/about.h"
#include "app/app_settings.h"
#include "app/confirm_dialog.h"
#include "app/control_panel.h"
#include "app/folder_view.h"
#include "app/run_control.h"
#include "app/startup.h"
#include "app/thumbnails.h"
#include "engine/report/host.h"
#include "support/elog/elog.h"

namespace pelmora {

namespace {

void paint_background(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor(kBackgroundRed, kBackgroundGreen, kBackgroundBlue));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

constexpr int kSingleFileMargin = 16;

// The photo's picture beside its path, both in the middle of the view: the path alone at the
// top left left most of the view empty.
QWidget* create_single_file_view(const QString& path, QWidget* parent) {
    auto* frame = new QWidget(parent);
    auto* around = new QVBoxLayout(frame);
    around->setContentsMargins(kSingleFileMargin / 2, kSingleFileMargin / 2, kSingleFileMargin / 2,
                               0);
    auto* view = new QGroupBox("Single File Mode", frame);
    around->addWidget(view);
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(kSingleFileMargin, kSingleFileMargin, kSingleFileMargin,
                              kSingleFileMargin);
    auto* row = new QHBoxLayout;
    row->setSpacing(kSingleFileMargin);
    auto* picture = new QLabel(view);
    picture->setObjectName("single_file_picture");
    picture->setFixedSize(kThumbnailSide, kThumbnailSide);
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(QFileIconProvider().icon(QFileInfo(path)).pixmap(kThumbnailSide / 2));
    auto* label = new QLabel(path, view);
    label->setObjectName("single_file_path");
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(picture);
    row->addWidget(label, 1);
    outer->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    // A photo (JPEG, HEIF, TIFF, PNG, WebP or camera raw) gets its picture; any other file keeps
    // its type icon.
    auto* pictures = new ThumbnailCache(view);
    QObject::connect(pictures, &ThumbnailCache::ready, picture, [pictures, picture, path] {
        picture->setPixmap(QPixmap::fromImage(pictures->find_or_request(path, 0)));
    });
    pictures->find_or_request(path, 0);
    return frame;
}

// A saved frame is used only while some screen still shows a good part of it.
bool on_a_screen(const QRect& frame) {
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect shared = screen->availableGeometry().intersected(frame);
        if (shared.width() >= 100 && shared.height() >= 50) return true;
    }
    return false;
}

QList<QUrl> local_urls(const QMimeData* data) {
    QList<QUrl> urls;
    if (!data || !data->hasUrls()) return urls;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) urls << url;
    return urls;
}

}  // namespace

MainWindow::MainWindow(const WindowOptions& options) : single_file_path_(options.single_file_path) {
    setWindowTitle(kWindowTitle);
    place_window();
    paint_background(this);
    create_widgets(options);
    create_actions();
    create_menus();
    setAcceptDrops(!single_file_mode());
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
        content_ = create_single_file_view(single_file_path_, this);
    } else {
        folder_view_ = new FolderView(this);
        folder_view_->set_show_hidden(settings().show_hidden_files);
        folder_view_->set_view_mode(static_cast<ViewMode>(settings().view_mode));
        folder_view_->tree()->init_roots(options.home, options.mounts);
        content_ = folder_view_;
    }
    layout->addWidget(content_, 1);
    panel_ = new ControlPanel(this);
    paint_background(panel_);
    panel_->setFixedHeight(options.panel_height);
    panel_->initialise(settings());
    // One file has no subfolders to include.
    if (single_file_mode()) panel_->subfolders_box()->hide();
    layout->addWidget(panel_);

    FileList* list = folder_view_ ? folder_view_->list() : nullptr;
    FolderTree* tree = folder_view_ ? folder_view_->tree() : nullptr;
    run_control_ = new RunControl(panel_, list, tree, single_file_path_);
}

void MainWindow::place_window() {
    QRect frame(40, 100, kWindowWidth, kWindowHeight);
    const QRect saved = settings().window_geometry;
    if (saved.isValid() && on_a_screen(saved)) frame = saved;
    if (single_file_mode()) {
        // The single-file window stands where the main window would be: at its top left.
        frame = QRect(frame.topLeft(), QSize(kWindowWidth, kSingleFileWindowHeight));
    }
    setGeometry(frame);
}

void MainWindow::create_menus() {
    menu_bar_ = new QMenuBar(this);
    layout()->setMenuBar(menu_bar_);
    QMenu* file = menu_bar_->addMenu("&File");
    file->addAction("&Quit", QKeySequence::Quit, this, &QWidget::close);

    QMenu* run = menu_bar_->addMenu("&Run");
    QAction* process = run->addAction("&Process", QKeySequence(kProcessKeys), run_control_,
                                      &RunControl::request_process);
    QAction* stop =
        run->addAction("&Stop", QKeySequence(kStopKeys), run_control_, &RunControl::stop);
    // The entries say and allow what the panel's buttons do at the moment. Their keys work
    // whenever the buttons would, which the run control checks itself.
    connect(run, &QMenu::aboutToShow, this, [this, process, stop] {
        process->setText('&' + panel_->process_button()->text());
        process->setEnabled(panel_->process_button()->isEnabled());
        stop->setEnabled(panel_->stop_button()->isEnabled());
    });
    connect(run, &QMenu::aboutToHide, this, [process, stop] {
        process->setEnabled(true);
        stop->setEnabled(true);
    });

    QMenu* view = menu_bar_->addMenu("&View");
    if (folder_view_) {
        view_actions_ = new QActionGroup(this);
        const std::pair<const char*, ViewMode> modes[] = {{"Lar&ge Icons", ViewMode::kLargeIcons},
                                                          {"S&mall Icons", ViewMode::kSmallIcons},
                                                          {"&List", ViewMode::kList},
                                                          {"&Details", ViewMode::kDetails}};
        for (const auto& [text, mode] : modes) {
            QAction* action = view->addAction(
                text, folder_view_, [this, mode = mode] { folder_view_->set_view_mode(mode); });
            action->setCheckable(true);
            action->setData(static_cast<int>(mode));
            action->setChecked(mode == folder_view_->view_mode());
            view_actions_->addAction(action);
        }
        connect(folder_view_, &FolderView::view_mode_changed, this, [this](ViewMode mode) {
            for (QAction* action : view_actions_->actions())
                if (action->data().toInt() == static_cast<int>(mode)) action->setChecked(true);
            settings().view_mode = static_cast<int>(mode);
            save_settings();
        });
        view->addSeparator();
        QAction* hidden = view->addAction("Show &Hidden Files");
        hidden->setObjectName("show_hidden_files");
        hidden->setCheckable(true);
        hidden->setChecked(folder_view_->show_hidden());
        connect(hidden, &QAction::toggled, this, [this](bool on) {
            folder_view_->set_show_hidden(on);
            settings().show_hidden_files = on;
            save_settings();
        });
        view->addAction("&Refresh", QKeySequence::Refresh, folder_view_->list(),
                        &FileList::refresh);
        view->addSeparator();
    }
    // The window's own shortcuts act on these keys; the menu only names them.
    view->addAction("&Full Screen\tEsc", this, &MainWindow::toggle_full_screen);
    view->addAction("&Menu Bar\tSpace", this, &MainWindow::toggle_menu_bar);
    QMenu* help = menu_bar_->addMenu("&Help");
    help->addAction("&About Pelmora", this, [this] { show_about(this); });

    auto* toggle_bar = new QShortcut(Qt::Key_Space, this);
    connect(toggle_bar, &QShortcut::activated, this, &MainWindow::toggle_menu_bar);
}

void MainWindow::toggle_menu_bar() { menu_bar_->setVisible(menu_bar_->isHidden()); }

void MainWindow::save_choice() {
    const PanelChoice choice = panel_->read_choice();
    AppSettings& saved = settings();
    saved.output_jpeg_color_space = choice.colour;
    if (panel_->width_complete() && choice.width > 0) saved.output_resolution_x = choice.width;
    if (panel_->quality_complete()) saved.default_quality = choice.quality;
    saved.dont_enlarge = choice.no_enlarge;
    saved.resize_long_edge = choice.long_edge;
    saved.include_subfolders = choice.include_subfolders;
    saved.camera_raw_files = choice.raw_files;
    if (panel_->output_folder_complete()) saved.output_folder = choice.output_folder;
    save_settings();
}

bool MainWindow::open_dropped(const QList<QUrl>& urls) {
    if (!folder_view_ || urls.isEmpty()) return false;
    const QFileInfo first(urls.first().toLocalFile());
    if (!first.exists()) return false;
    FolderTree* tree = folder_view_->tree();
    FileList* list = folder_view_->list();
    if (first.isDir()) {
        if (tree->select_this_folder(first.absoluteFilePath()) != kSelectDone) return false;
        list->selectionModel()->clearSelection();
        return true;
    }
    const QString folder = first.absolutePath();
    if (tree->select_this_folder(folder) != kSelectDone) return false;
    if (list->current_folder_path() != QDir::cleanPath(folder)) list->populate(folder);
    QStringList names;
    for (const QUrl& url : urls) {
        const QFileInfo file(url.toLocalFile());
        if (file.isFile() && file.absolutePath() == folder) names << file.fileName();
    }
    list->select_names(names);
    folder_view_->shown_view()->setFocus();
    return true;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (folder_view_ && !local_urls(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    if (open_dropped(local_urls(event->mimeData()))) event->acceptProposedAction();
}

void MainWindow::create_actions() {
    connect(panel_, &ControlPanel::process_requested, run_control_, &RunControl::request_process);
    connect(panel_, &ControlPanel::goto_folder_requested, this,
            &MainWindow::select_last_processed_folder);
    connect(panel_, &ControlPanel::stop_requested, run_control_, &RunControl::stop);
    connect(panel_, &ControlPanel::choice_changed, this, &MainWindow::save_choice);
    connect(run_control_, &RunControl::run_starting, this, [this] { receiver_.begin_run(); });
    if (folder_view_) {
        // The watcher shows outputs as they come; this catches what it may have missed.
        connect(run_control_, &RunControl::run_finished, folder_view_->list(), &FileList::refresh);
        connect(folder_view_, &FolderView::process_selected_requested, this, [this] {
            update_process_caption();
            run_control_->request_process();
        });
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

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Only an Escape no child used reaches here: one that closed a popup or a menu, or
    // cancelled something in a field, must not also switch the screen mode.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        toggle_full_screen();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool MainWindow::event(QEvent* event) {
    if (event->type() == RunNoticeEvent::kind()) {
        run_control_->handle_notice(static_cast<RunNoticeEvent*>(event)->notice);
        return true;
    }
    if (event->type() == OverwriteQuestionEvent::kind()) {
        ask_overwrite(static_cast<OverwriteQuestionEvent*>(event)->path);
        return true;
    }
    return QWidget::event(event);
}

void MainWindow::ask_overwrite(const QString& path) {
    // Not a modal window: the system would then refuse to close the main window while the
    // question is up. The window's own controls wait for the answer instead.
    auto* dialog = new ConfirmDialog(pelraw::kOverwriteQuestion, path, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    question_ = dialog;
    set_controls_enabled(false);
    connect(dialog, &QDialog::finished, this, [this](int result) {
        question_ = nullptr;
        set_controls_enabled(true);
        // The stop comes first: the worker released by the answer must find it.
        if (result == kDialogClosed) run_control_->stop();
        receiver_.answer(result);
    });
    dialog->show();
}

void MainWindow::set_controls_enabled(bool enabled) {
    for (QWidget* part :
         {static_cast<QWidget*>(menu_bar_), content_, static_cast<QWidget*>(panel_)})
        if (part) part->setEnabled(enabled);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A run in progress ends after the files in hand; no further file is started and
    // questions are answered "keep the file", so nothing is left half written. The stop
    // request comes first: a worker released from the question must find it.
    run_control_->stop_for_exit();
    receiver_.shut_down();
    if (question_) question_->answer(kDialogNo);  // the question on screen is answered "No"
    if (!single_file_mode()) {
        settings().window_geometry =
            isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    }
    save_choice();
    log_line("[WndProc] WM_DESTROY\n", 0, 0);
    event->accept();
}

}  // namespace pelmora
