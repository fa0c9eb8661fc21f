/*
 * Drives one engine run from the control panel and reports its progress back to the panel.
 * request_process checks the panel, saves the choice, builds the job through fill_job and starts
 * it. From then on, the worker's notices come in through handle_notice, which passes each one to
 * the handle overload for its kind; these update the counters, the result rows and the status.
 * finish_run ends the run after a RunFinished notice or a failed start. stop and stop_for_exit
 * only ask the job to stop. The running_, stopping_ and exiting_ flags decide which requests and
 * notices still take effect.
 */
#include "app/run_control.h"

#include <QFileInfo>
#include <QTime>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "app/app_settings.h"
#include "app/confirm_dialog.h"
#include "app/control_panel.h"
#include "app/folder_view.h"
#include "support/elog/elog.h"

namespace pelmora {

// Takes the text after the last '/', cut to `limit` characters; with no '/', lastIndexOf gives -1
// and the whole path is kept. For example, "/a/b.jpg" with a limit of 3 gives "b.j".
QString file_name_part(const QString& path, int limit) {
    return path.mid(path.lastIndexOf('/') + 1).left(limit);
}

// Decodes with the local 8-bit encoding, the same one fill_job uses to encode the paths it hands
// to the job.
QString file_name_part(const std::string& path, int limit) {
    return file_name_part(QString::fromLocal8Bit(path), limit);
}

RunControl::RunControl(ControlPanel* panel, FileList* list, FolderTree* tree,
                       QString single_file_path, QObject* parent)
    : QObject(parent),
      panel_(panel),
      list_(list),
      tree_(tree),
      single_file_path_(std::move(single_file_path)) {
    // Ticks once a second while a run is on, so the elapsed time moves on even when no notice
    // arrives.
    clock_ticks_.setInterval(1000);
    connect(&clock_ticks_, &QTimer::timeout, this, &RunControl::show_progress);
}

RunControl::~RunControl() = default;  // the job waits for its worker

void RunControl::request_process() {
    if (running_ || exiting_) return;        // one engine run at a time
    if (!panel_->choice_complete()) return;  // the button is disabled then; keys may still ask
    if (!panel_->offer_output_folder()) return;
    // Any earlier job is asked to stop and released before a new one is made.
    if (job_) {
        job_->request_stop();
        job_.reset();
    }
    panel_->set_status(kStatusInitializing);

    const PanelChoice choice = panel_->read_choice();
    AppSettings& saved = settings();
    saved.output_jpeg_color_space = choice.colour;
    // A quality outside 1 to 100 is not saved, but the job is still given it as it stands.
    if (choice.quality >= 1 && choice.quality <= 100) saved.default_quality = choice.quality;
    const QString folder = list_ ? list_->current_folder_path() : QString();
    // In single-file mode list_ is null, so the folder is empty and the last processed folder
    // stays as it was.
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) saved.last_processed_folder = folder;

    try {
        job_ = std::make_unique<ApplicationObject>();
    } catch (const std::bad_alloc&) {
        panel_->set_status(kStatusError);
        MessageDialog("ERROR: Failed to create conversion object", panel_->window()).exec();
        return;
    }
    if (!fill_job(choice, folder)) return;
    // With an empty run folder, result_name falls back to bare file names.
    run_folder_ = single_file_path_.isEmpty() ? folder : QString();
    save_settings();

    total_ = count_inputs();
    done_ = 0;
    written_ = 0;
    kept_ = 0;
    skipped_ = 0;
    damaged_ = 0;
    outcomes_.clear();
    input_sizes_.clear();
    panel_->begin_results(QString(kRunHeading)
                              .arg(QTime::currentTime().toString("HH:mm:ss"))
                              .arg(describe_choice(choice)));
    stopping_ = false;
    // Emitted before the job starts, so whatever listens is ready before the first notice can
    // arrive.
    emit run_starting();
    run_clock_.start();
    clock_ticks_.start();
    // The InputDone and RunFinished handlers ignore notices until this flag is set.
    running_ = true;
    panel_->set_process_enabled(false);
    panel_->set_running(true);
    show_progress();
    // finish_run brings the buttons back first; its status is then overwritten with the error.
    if (job_->start() != ApplicationObject::kStarted) {
        finish_run();
        panel_->set_status(kStatusError);
        return;
    }
    panel_->set_status(kStatusProcessing);
}

bool RunControl::fill_job(const PanelChoice& choice, const QString& folder) {
    // If no selected file has a name, selection_index_ stays -1 and count_inputs treats the run as
    // a whole folder.
    selection_index_ = -1;
    selected_count_ = 0;
    if (list_) {
        // One engine run over every selected file, so that they share the engine's threads.
        std::vector<std::string> paths;
        for (SelectedFile file = list_->first_selected_file(); file.index >= 0;
             file = list_->next_selected_file(file.index)) {
            if (file.name.isEmpty()) continue;
            if (selection_index_ < 0) selection_index_ = file.index;
            paths.push_back((folder + '/' + file.name).toLocal8Bit().toStdString());
        }
        // The count is whatever set_files returns, not the number of paths built here.
        selected_count_ = job_->set_files(paths);
    }
    job_->set_colour(choice.colour.toLatin1().constData());
    job_->set_quality(choice.quality);
    job_->set_size(choice.width, 0);
    settings().output_resolution_x = choice.width;
    job_->set_folder(folder.toLocal8Bit().constData());
    if (!single_file_path_.isEmpty()) job_->set_file(single_file_path_.toLocal8Bit().constData());
    job_->set_no_enlarge(choice.no_enlarge);
    job_->set_long_edge(choice.long_edge);
    job_->set_output_folder(QFile::encodeName(choice.output_folder).constData());
    job_->set_include_subfolders(choice.include_subfolders);
    job_->set_raw_mode(choice.raw_files.toLatin1().constData());
    AppSettings& saved = settings();
    saved.dont_enlarge = choice.no_enlarge;
    saved.resize_long_edge = choice.long_edge;
    saved.output_folder = choice.output_folder;
    saved.include_subfolders = choice.include_subfolders;
    saved.camera_raw_files = choice.raw_files;
    return true;
}

// A single file counts as 1, and five selected files count as selected_count_, which is 5 if the
// job took them all. A folder run starts at 0 until an InputCount notice sets total_.
int RunControl::count_inputs() const {
    if (!single_file_path_.isEmpty()) return 1;
    if (selection_index_ >= 0) return selected_count_;
    return 0;  // a folder's: the worker lists it and says how many
}

void RunControl::show_progress() {
    panel_->set_progress(done_, total_);
    panel_->set_elapsed(run_clock_.isValid() ? run_clock_.elapsed() : 0);
}

// Under the run folder, the name keeps its path below that folder, so "/p/sub/a.jpg" in a run over
// "/p" shows as "sub/a.jpg", cut to kResultNameLimit. Any other input shows only its file name.
QString RunControl::result_name(const std::string& input) const {
    const QString path = QString::fromLocal8Bit(input);
    const QString prefix = run_folder_.endsWith('/') ? run_folder_ : run_folder_ + '/';
    if (!run_folder_.isEmpty() && path.startsWith(prefix))
        return path.mid(prefix.size()).left(kResultNameLimit);
    return file_name_part(input, kResultNameLimit);
}

void RunControl::show_outcome(const pelraw::InputOutcome& outcome) {
    // Every kind of outcome counts as done, so the progress shows done_ out of total_.
    ++done_;
    const QString name = result_name(outcome.input);
    QStringList outputs;
    for (const std::string& output : outcome.outputs)
        outputs << file_name_part(output, kResultNameLimit);
    switch (outcome.kind) {
        case pelraw::OutcomeKind::written:
            ++written_;
            // The remark says how: "decoded", "camera preview", "not enlarged: 800 wide".
            panel_->add_result(name, input_sizes_.value(QString::fromLocal8Bit(outcome.input)),
                               outputs.join(", "), QString::fromStdString(outcome.reason));
            break;
        case pelraw::OutcomeKind::kept:
            ++kept_;
            panel_->add_outcome(name, "kept", outputs.join(", "));
            break;
        case pelraw::OutcomeKind::skipped:
            ++skipped_;
            panel_->add_outcome(name, "skipped: " + QString::fromStdString(outcome.reason));
            break;
        case pelraw::OutcomeKind::damaged:
            // What could be read may still have been written; the row says both.
            ++damaged_;
            panel_->add_outcome(name, "damaged: " + QString::fromStdString(outcome.reason),
                                outputs.join(", "));
            break;
    }
}

void RunControl::handle_notice(const Notice& notice) {
    // std::visit calls the handle overload that matches the alternative the notice holds.
    std::visit([this](const auto& kind) { handle(kind); }, notice);
}

void RunControl::handle(const InputCount& notice) {
    // A count that arrives after the run only leads to a redraw of the progress.
    if (running_) total_ = notice.count;
    show_progress();
}

void RunControl::handle(const ImageStarted& notice) {
    const QString path = QString::fromLocal8Bit(notice.path);
    // The input's row comes with its outcome, which names the input as this notice does.
    input_sizes_.insert(path, QSize(notice.width, notice.height));
    // A notice posted before Stop must not hide that the run is stopping.
    if (stopping_) return;
    panel_->set_status(QString(kStatusProcessingFile).arg(file_name_part(path, kStatusNameLimit)));
    log_line("file started notification update text\n", 0, 0);
}

void RunControl::handle(const InputDone& notice) {
    // Outcomes that arrive after finish_run are dropped.
    if (!running_) return;
    outcomes_.push_back(notice.outcome);
    show_outcome(notice.outcome);
    show_progress();
}

void RunControl::handle(const RunFinished&) {
    log_line("Looking at IDM_PROCESSING_FINISHED\n", 0, 0);
    // A run already ended by a failed start ignores the finished notice.
    if (!running_) return;
    finish_run();
    QString text;
    // A stopped run reports what it wrote, kept and skipped, plus the inputs never reached: a
    // total of 10 with 4 done adds 6. An unstopped run reports as completed only if something was
    // written. The count of damaged inputs is added in every case.
    if (stopping_) {
        text = QString(kStatusStopped).arg(written_).arg(kept_).arg(skipped_);
        if (total_ > done_) text += QString(kStatusNotProcessed).arg(total_ - done_);
    } else if (written_ > 0)
        text = QString(kStatusCompleted).arg(written_).arg(kept_).arg(skipped_);
    else if (kept_ + skipped_ + damaged_ > 0)
        text =
            QString(kStatusNothingDone) + QString(kStatusNothingWritten).arg(kept_).arg(skipped_);
    else
        text = kStatusNothingDone;
    if (damaged_ > 0) text += QString(kStatusDamaged).arg(damaged_);
    panel_->set_status(text);
    // Focus goes back to the list when it still has a selection, and to the tree otherwise.
    const bool has_selection = list_ && list_->first_selected_file().index >= 0;
    if (has_selection)
        list_->setFocus();
    else if (tree_)
        tree_->setFocus();
}

void RunControl::finish_run() {
    selection_index_ = -1;
    running_ = false;
    clock_ticks_.stop();
    show_progress();
    panel_->set_running(false);
    panel_->set_process_enabled(true);
    // Emitted last, after the buttons are back, so the list's refresh runs once the run is over.
    emit run_finished();
}

void RunControl::stop() {
    // Stop does nothing when no run is on, and a second Stop changes nothing.
    if (!running_ || stopping_) return;
    stopping_ = true;
    if (job_) job_->request_stop();
    panel_->set_status(kStatusStopping);
    panel_->set_running(false);  // Stop is done; Process waits for the finished notice
}

void RunControl::stop_for_exit() {
    // Neither changes the panel nor waits for the worker; exiting_ only stops request_process from
    // starting another run.
    exiting_ = true;
    selection_index_ = -1;
    if (job_) job_->request_stop();
}

}  // namespace pelmora
