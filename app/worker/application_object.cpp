/*
 * Holds one job's engine options, turns them into a pelraw command line and runs the engine on a
 * worker thread. start() launches ThreadFunc, which waits until the job is released and posts the
 * input count. It then runs the engine under a process-wide mutex with this job's host installed,
 * and posts RunFinished. stop_requested is shared between the window's calls and the worker.
 * request_stop(), join() and the destructor set it, and all but request_stop() wait for the
 * worker.
 */
#include "app/worker/application_object.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "engine/pelraw/folder_list.h"
#include "engine/pelraw/pelraw.h"
#include "app/worker/worker_host.h"
#include "support/elog/elog.h"

namespace pelmora {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kStartLockWait{20000};
constexpr milliseconds kStopLockWait{10000};
constexpr milliseconds kHoldPoll{1};
constexpr int kAboveNormal = 4;

// The engine's state is global: one run at a time, whichever job asks.
std::mutex engine_run_lock;
// Swapped by set_engine_entry(); a null entry restores pelraw::main.
std::atomic<EngineEntry> engine_entry{&pelraw::main};

std::string text_of(const char* source) { return source ? source : ""; }

}  // namespace

void set_engine_entry(EngineEntry entry) { engine_entry = entry ? entry : &pelraw::main; }

ApplicationObject::ApplicationObject() = default;

ApplicationObject::~ApplicationObject() {
    stop_requested = 1;
    if (worker) worker->wait();
    worker.reset();
    validity_marker = 0;
}

int ApplicationObject::set_folder(const char* text) {
    folder_path = text_of(text);
    return text ? 1 : -1;
}

int ApplicationObject::set_file(const char* text) {
    file_path = text_of(text);
    file_paths.clear();
    return text ? 1 : -1;
}

int ApplicationObject::set_files(const std::vector<std::string>& paths) {
    // The first path goes to file_path, and file_paths is kept only for two or more. For example,
    // three paths give file_path = the first, file_paths = all three and a return of 3; an empty
    // vector returns 0.
    set_file(paths.empty() ? "" : paths.front().c_str());
    if (paths.size() < 2) return static_cast<int>(paths.size());
    file_paths = paths;
    return static_cast<int>(file_paths.size());
}

int ApplicationObject::set_size(int width, int height) {
    // Either side may be left out; a non-positive side keeps its earlier text.
    if (width <= 0 && height <= 0) return -1;
    if (width > 0) width_text = std::to_string(width);
    if (height > 0) height_text = std::to_string(height);
    return 1;
}

int ApplicationObject::set_quality(int quality) {
    if (quality < 1 || quality > 100) return -1;
    quality_text = std::to_string(quality);
    return 1;
}

int ApplicationObject::set_colour(const char* text) {
    if (!text) return -1;
    colour_text = text;
    return 1;
}

int ApplicationObject::set_output_folder(const char* text) {
    output_folder = text_of(text);
    return text ? 1 : -1;
}

int ApplicationObject::set_raw_mode(const char* text) {
    if (!text) return -1;
    const std::string_view mode(text);
    if (mode != "decode" && mode != "preview" && mode != "skip" && !mode.empty()) return -1;
    // "skip" is stored as empty, so engine_arguments() adds no -X option, the same as for an empty
    // mode.
    raw_mode = mode == "skip" ? "" : text;
    return 1;
}

int ApplicationObject::start() {
    if (!start_lock.try_acquire_for(kStartLockWait)) return kStartLockTimeout;
    // A worker of an earlier start still reads this record: let it end first.
    if (worker) {
        stop_requested = 1;
        worker->wait();
        worker.reset();
    }
    stop_requested = 0;
    // Cleared before the thread starts: the worker waits only while hold is nonzero.
    hold = 0;
    auto thread = std::make_unique<Thread>();
    if (!thread->start(&ApplicationObject::ThreadFunc, this)) {
        start_lock.release();
        return kThreadNotCreated;
    }
    worker = std::move(thread);
    worker->set_priority(kAboveNormal, 0);
    log_format("[Start,%d]\n", 0, 0, job_id);
    start_lock.release();
    return kStarted;
}

int ApplicationObject::request_stop() {
    stop_requested = 1;
    // Waits up to ten seconds for a start() in progress to finish, then returns 1 whether or not
    // it did.
    if (start_lock.try_acquire_for(kStopLockWait)) start_lock.release();
    return 1;
}

int ApplicationObject::join() {
    // While the job is held, join() returns without stopping its worker or waiting for it.
    if (hold >= 1) return 1;
    stop_requested = 1;
    if (worker) worker->wait();
    worker.reset();
    return 1;
}

std::vector<const char*> ApplicationObject::engine_arguments() const {
    // The pointers point into this job's strings, so the vector is valid only while those fields
    // are unchanged.
    std::vector<const char*> vector{"pelraw", "-i", "-v", "-F", "-Q"};
    vector.push_back(quality_text.c_str());
    vector.push_back("-O");
    vector.push_back(colour_text.c_str());
    if (!raw_mode.empty()) {
        vector.push_back("-X");
        vector.push_back(raw_mode.c_str());
    }
    if (no_enlarge) vector.push_back("-N");
    if (long_edge) vector.push_back("-E");
    if (!output_folder.empty()) {
        vector.push_back("-U");
        vector.push_back(output_folder.c_str());
    }
    if (!file_path.empty()) {
        vector.push_back("-R");
        vector.push_back(width_text.c_str());
        if (file_paths.empty())
            vector.push_back(file_path.c_str());
        else
            for (const std::string& path : file_paths) vector.push_back(path.c_str());
    } else {
        // Folder mode: the folder, then -Y for subfolders, then the width after -R.
        vector.push_back("-L");
        vector.push_back(folder_path.c_str());
        if (include_subfolders) vector.push_back("-Y");
        vector.push_back("-R");
        vector.push_back(width_text.c_str());
    }
    return vector;
}

int ApplicationObject::count_inputs() const {
    if (!file_path.empty()) return file_paths.empty() ? 1 : static_cast<int>(file_paths.size());
    return static_cast<int>(
        pelraw::count_folder_run_inputs(folder_path, include_subfolders, output_folder));
}

int ApplicationObject::fill_engine_arguments(const char* (&vector)[kMaxEngineArguments]) const {
    for (const char*& entry : vector) entry = nullptr;
    const std::vector<const char*> all = engine_arguments();
    // The last entry stays null, as a vector handed to a main expects.
    if (all.size() >= static_cast<size_t>(kMaxEngineArguments)) return 0;
    std::copy(all.begin(), all.end(), vector);
    return static_cast<int>(all.size());
}

namespace {

// The engine reports to this job's host for the run, and to nobody once it is over.
class InstalledHost {
public:
    explicit InstalledHost(pelraw::EngineHost& host) { pelraw::set_engine_host(&host); }
    ~InstalledHost() { pelraw::set_engine_host(nullptr); }
    InstalledHost(const InstalledHost&) = delete;
    InstalledHost& operator=(const InstalledHost&) = delete;
};

// False when the job was stopped before the engine could start.
bool wait_until_released(const ApplicationObject& job) {
    // Polls every millisecond. A stop request ends the wait even while the job is held, and the
    // worker then posts nothing.
    while (!job.stop_requested) {
        if (!job.hold) return true;
        std::this_thread::sleep_for(kHoldPoll);
    }
    return false;
}

void run_engine(const ApplicationObject& job) {
    std::vector<const char*> vector = job.engine_arguments();
    const int count = static_cast<int>(vector.size());
    vector.push_back(nullptr);
    log_line("Calling img.processing with args:\n", 0, 0);
    for (int i = 0; i < count; ++i) log_format("arg:%s\n", 0, 0, vector[i]);
    // Taken after logging: a second job's worker blocks here until the first engine call returns.
    std::lock_guard<std::mutex> one_run(engine_run_lock);
    WorkerEngineHost host(job);
    // Declared after host, so it is destroyed first and the global host is cleared before host
    // goes.
    InstalledHost installed(host);
    engine_entry.load()(count, vector.data());
}

}  // namespace

void ApplicationObject::ThreadFunc(void* argument) {
    auto* job = static_cast<ApplicationObject*>(argument);
    if (!wait_until_released(*job)) return;
    try {
        // Listed here, off the window's thread, as the engine lists it.
        post_notice(InputCount{job->count_inputs()});
        run_engine(*job);
    } catch (...) {
        // Still report the end: the window must not wait for a run that is over.
        log_line("[ApplicationObject::ThreadFunc] ERROR: Exception\n", 0, 0);
    }
    // Posted even after an exception, but only when the worker got past the hold.
    post_notice(RunFinished{});
}

}  // namespace pelmora
