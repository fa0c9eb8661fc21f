#include "app/run_control.h"

#include <QFileInfo>
#include <new>

#include "app/app_settings.h"
#include "app/confirm_dialog.h"
#include "app/control_panel.h"
#include "app/folder_view.h"
#include "support/elog/elog.h"

namespace pelmora {

QString file_name_part(const char* path, int limit) {
    const QString text = QString::fromLocal8Bit(path);
    return text.mid(text.lastIndexOf('/') + 1).left(limit);
}

RunControl::RunControl(ControlPanel* panel, FileList* list, FolderTree* tree,
                       QString single_file_path, QObject* parent)
    : QObject(parent),
      panel_(panel),
      list_(list),
      tree_(tree),
      single_file_path_(std::move(single_file_path)) {}

RunControl::~RunControl() = default;  // the job waits for its worker

void RunControl::request_process() {
    if (running_ || exiting_) return;  // one engine run at a time
    if (job_) {
        job_->request_stop();
        job_.reset();
    }
    panel_->set_status(kStatusInitializing);
    processed_count = 0;

    const PanelChoice choice = panel_->read_choice();
    AppSettings& saved = settings();
    saved.output_jpeg_color_space = choice.colour;
    if (choice.quality >= 1 && choice.quality <= 100) saved.default_quality = choice.quality;
    const QString folder = list_ ? list_->current_folder_path() : QString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) saved.last_processed_folder = folder;

    try {
        job_ = std::make_unique<ApplicationObject>();
    } catch (const std::bad_alloc&) {
        panel_->set_status(kStatusError);
        MessageDialog("ERROR: Failed to create conversion object", panel_->window()).exec();
        return;
    }
    if (!fill_job(choice, folder)) return;
    save_settings();

    run_clock_.start();
    running_ = true;
    panel_->set_process_enabled(false);
    if (job_->start() != ApplicationObject::kStarted) {
        finish_run();
        panel_->set_status(kStatusError);
        return;
    }
    panel_->set_status(kStatusProcessing);
}

bool RunControl::fill_job(const PanelChoice& choice, const QString& folder) {
    selection_index_ = -1;
    if (list_) {
        const SelectedFile first = list_->first_selected_file();
        if (first.index >= 0 && !first.name.isEmpty()) {
            selection_index_ = first.index;
            job_->set_file((folder + '/' + first.name).toLocal8Bit().constData());
        }
    }
    job_->set_colour(choice.colour.toLatin1().constData());
    job_->set_quality(choice.quality);
    job_->set_size(choice.width, 0);
    settings().output_resolution_x = choice.width;
    job_->set_folder(folder.toLocal8Bit().constData());
    if (!single_file_path_.isEmpty()) job_->set_file(single_file_path_.toLocal8Bit().constData());
    return true;
}

void RunControl::handle_notice(int notice_id, int index) {
    if (index < 0 || index >= kNoticeRingSize) return;
    switch (notice_id) {
        case kNoticeStarted: show_started(index); break;
        case kNoticeCompleted: show_completed(index); break;
        case kNoticeFinished: handle_finished(); break;
        default: break;
    }
}

void RunControl::show_started(int index) {
    const ImageNotice& entry = started_ring.entries[index];
    panel_->set_status(
        QString(kStatusProcessingFile).arg(file_name_part(entry.path, kStatusNameLimit)));
    log_line("file started notification update text\n", 0, 0);
}

void RunControl::show_completed(int index) {
    const ImageNotice& entry = completed_ring.entries[index];
    panel_->add_result(file_name_part(entry.path, kResultNameLimit), entry.width, entry.height);
}

void RunControl::handle_finished() {
    log_line("Looking at IDM_PROCESSING_FINISHED\n", 0, 0);
    if (!running_) return;
    if (selection_index_ != -1 && !exiting_ && list_) {
        const SelectedFile next = list_->next_selected_file(selection_index_);
        if (next.index >= 0 && !next.name.isEmpty()) {
            // Posted, as the panel's own "next selected file" request.
            QMetaObject::invokeMethod(this, &RunControl::start_next_selected_file,
                                      Qt::QueuedConnection);
            panel_->set_status(QString(kStatusNextFile).arg(processed_count.load()));
            return;
        }
    }
    finish_run();
    const int count = processed_count.load();
    panel_->set_status(count > 0 ? QString(kStatusCompleted).arg(count)
                                 : QString(kStatusNothingDone));
    const bool has_selection = list_ && list_->first_selected_file().index >= 0;
    if (has_selection)
        list_->setFocus();
    else if (tree_)
        tree_->setFocus();
}

void RunControl::start_next_selected_file() {
    const SelectedFile next =
        job_ && list_ ? list_->next_selected_file(selection_index_) : SelectedFile{};
    if (exiting_ || next.index < 0 || next.name.isEmpty()) {
        // The selection changed under the run: end it here rather than wait forever.
        selection_index_ = -1;
        handle_finished();
        return;
    }
    selection_index_ = next.index;
    job_->join();
    const QString folder = QString::fromLocal8Bit(job_->folder_path);
    job_->set_file((folder + '/' + next.name).toLocal8Bit().constData());
    if (job_->start() != ApplicationObject::kStarted) {
        finish_run();
        panel_->set_status(kStatusError);
    }
}

void RunControl::finish_run() {
    selection_index_ = -1;
    running_ = false;
    panel_->set_process_enabled(true);
    emit run_finished();
}

void RunControl::stop_for_exit() {
    exiting_ = true;
    selection_index_ = -1;
    if (job_) job_->request_stop();
}

}  // namespace pelmora
