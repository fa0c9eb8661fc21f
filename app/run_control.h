// One processing run as the window sees it: the "Process" request, the job, the notices and the
// selected files, which go to the engine together. A run lasts from "Process" to the last finished
// notice; "Process" stays disabled meanwhile, so the engine never runs twice at once.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QSize>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/worker/application_object.h"

namespace pelmora {

class ControlPanel;
class FileList;
class FolderTree;
struct PanelChoice;

// Status texts.
constexpr const char* kStatusInitializing = "Initializing...";
constexpr const char* kStatusProcessing = "Processing...";
constexpr const char* kStatusProcessingFile = "Processing %1";
constexpr const char* kStatusCompleted = "Completed: %1 written, %2 kept, %3 skipped";
constexpr const char* kStatusNothingDone = "WARNING: Completed without any file processed";
constexpr const char* kStatusDamaged = ", %1 damaged";  // after the counts, when there are any
constexpr const char* kStatusNothingWritten = ": %1 kept, %2 skipped";  // after the warning
constexpr const char* kStatusError = "Error state";
constexpr const char* kStatusStopping = "Stopping after the files in progress...";
constexpr const char* kStatusStopped = "Stopped: %1 written, %2 kept, %3 skipped";
constexpr const char* kStatusNotProcessed = ", %1 not processed";  // after Stop, when any are left
// Heading of a run's rows in the results list: its time and every choice that decides its
// outputs (describe_choice()).
constexpr const char* kRunHeading = "Run at %1: %2";

constexpr int kStatusNameLimit = 119;  // characters of a file name in the status line
constexpr int kResultNameLimit = 127;  // characters of a file name in the result list

class RunControl : public QObject {
    Q_OBJECT
public:
    // `list` and `tree` are null in single-file mode, `single_file_path` empty otherwise.
    RunControl(ControlPanel* panel, FileList* list, FolderTree* tree, QString single_file_path,
               QObject* parent = nullptr);
    ~RunControl() override;

    void request_process();
    // A notice of the worker's run, on the window's thread, in the order the run posted it.
    void handle_notice(const Notice& notice);
    // Closing during a run: no further file is started and the engine is asked to stop.
    void stop_for_exit();
    // "Stop": the engine ends the run after the files in flight; the finished notice follows.
    void stop();

    // Inputs of this run that have an outcome, and how many the run will have.
    int inputs_done() const { return done_; }
    int inputs_total() const { return total_; }
    int written_count() const { return written_; }
    int kept_count() const { return kept_; }
    int skipped_count() const { return skipped_; }
    int damaged_count() const { return damaged_; }
    // What became of this run's inputs, as their notices told, in their order.
    const std::vector<pelraw::InputOutcome>& outcomes() const { return outcomes_; }
    bool running() const { return running_; }
    const ApplicationObject* job() const { return job_.get(); }
    int selection_index() const { return selection_index_; }

signals:
    void run_starting();
    void run_finished();

private:
    bool fill_job(const PanelChoice& choice, const QString& folder);
    void handle(const InputCount& notice);
    void handle(const ImageStarted& notice);
    void handle(const ImageCompleted&) {}  // its input's outcome follows and makes the row
    void handle(const InputDone& notice);
    void handle(const RunFinished&);
    void finish_run();
    void show_outcome(const pelraw::InputOutcome& outcome);
    int count_inputs() const;
    // An input as its row names it: its path inside the run's folder ("sub/IMG_1.jpg").
    QString result_name(const std::string& input) const;
    void show_progress();

    ControlPanel* panel_;
    FileList* list_;
    FolderTree* tree_;
    QString single_file_path_;
    QString run_folder_;  // the folder the run's inputs are named from; empty for one file
    std::unique_ptr<ApplicationObject> job_;
    int selection_index_ = -1;  // the first selected row, while a run over a selection lasts
    int selected_count_ = 0;    // files handed to the engine in a run over a selection
    bool running_ = false;
    bool exiting_ = false;
    bool stopping_ = false;
    QElapsedTimer run_clock_;
    QTimer clock_ticks_;                          // the elapsed time, once a second
    std::vector<pelraw::InputOutcome> outcomes_;  // of this run
    int done_ = 0;                                // inputs of this run with an outcome
    int total_ = 0;
    int written_ = 0;
    int kept_ = 0;
    int skipped_ = 0;
    int damaged_ = 0;
    QHash<QString, QSize> input_sizes_;  // of this run's inputs, from their started notices
};

// The part of a path after its last '/', at most `limit` characters.
QString file_name_part(const QString& path, int limit);
QString file_name_part(const std::string& path, int limit);  // a path in the local encoding

}  // namespace pelmora
