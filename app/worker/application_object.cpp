#include "app/worker/application_object.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <system_error>

#include "engine/pelraw/pelraw.h"
#include "app/worker/worker_host.h"
#include "support/elog/elog.h"

namespace pelmora {

NoticeRing started_ring;
NoticeRing completed_ring;
std::atomic<int> processed_count{0};

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kStartLockWait{20000};
constexpr milliseconds kStopLockWait{10000};
constexpr milliseconds kHoldPoll{1};
constexpr int kAboveNormal = 4;

// System thread priorities of the levels idle .. time critical.
constexpr int kLevelPriorities[] = {-15, -2, -1, 0, 1, 2, 15};
constexpr int kLevelCount = static_cast<int>(std::size(kLevelPriorities));

std::atomic<NoticeReceiver*> receiver{nullptr};

// The engine's state is global: one run at a time, whichever job asks.
std::mutex engine_run_lock;
std::atomic<EngineEntry> engine_entry{&pelraw::main};

thread_local bool thread_outside_runs = false;

std::mutex outcomes_lock;
std::vector<pelraw::InputOutcome> outcomes;  // of the current run

void clear_input_outcomes() {
    std::lock_guard<std::mutex> guard(outcomes_lock);
    outcomes.clear();
}

constexpr const char* kStreamNames[] = {"out", "err"};

void copy_text(char* target, size_t size, const char* source) {
    std::snprintf(target, size, "%s", source ? source : "");
}

void post_notice(int notice_id, int index) {
    if (NoticeReceiver* r = receiver.load()) r->post_notice(notice_id, index);
}

// Writes the entry, posts it, then advances the index (after 99 it wraps to 0).
void record_notice(NoticeRing& ring, int notice_id, const char* path, int width, int height) {
    int index = ring.write_index.load();
    ImageNotice& entry = ring.entries[index];
    copy_text(entry.path, sizeof entry.path, path);
    entry.width = width;
    entry.height = height;
    post_notice(notice_id, index);
    ring.write_index = (index + 1) % kNoticeRingSize;
}

}  // namespace

void set_notice_receiver(NoticeReceiver* r) { receiver = r; }

void mark_thread_outside_runs() { thread_outside_runs = true; }

void set_engine_entry(EngineEntry entry) { engine_entry = entry ? entry : &pelraw::main; }

void WorkerEngineHost::upstream_img_started_message(const char* path, int width, int height) {
    pelmora::upstream_img_started_message(path, width, height);
}

void WorkerEngineHost::upstream_img_completed_message(const char* path, int width, int height) {
    pelmora::upstream_img_completed_message(path, width, height);
}

int WorkerEngineHost::ask_overwrite(const char* path) {
    NoticeReceiver* r = receiver.load();
    if (!r || job_.stop_requested) return pelraw::kAnswerNo;
    return r->ask_overwrite(path);
}

void WorkerEngineHost::input_outcome(const pelraw::InputOutcome& outcome) {
    int count = 0;
    {
        std::lock_guard<std::mutex> guard(outcomes_lock);
        outcomes.push_back(outcome);
        count = static_cast<int>(outcomes.size());
    }
    log_format("[outcome] %s\n", 0, 1, describe_outcome(outcome).c_str());
    post_notice(kNoticeOutcome, count);
}

void WorkerEngineHost::engine_message(pelraw::MessageStream stream, const char* input,
                                      const char* text) {
    if (thread_outside_runs) return;
    int s = stream == pelraw::MessageStream::out ? 0 : 1;
    if (partial_[s].empty()) partial_input_[s] = input;
    for (const char* p = text; *p; p++) {
        if (*p != '\n') {
            partial_[s] += *p;
            continue;
        }
        log_message_line(s, partial_[s]);
        partial_[s].clear();
        partial_input_[s] = input;
    }
}

WorkerEngineHost::~WorkerEngineHost() {
    for (int s = 0; s < 2; s++)
        if (!partial_[s].empty()) log_message_line(s, partial_[s]);
}

void WorkerEngineHost::log_message_line(int stream, const std::string& line) {
    const std::string& input = partial_input_[stream];
    log_format("[pelraw %s] %s%s%s\n", 0, 1, kStreamNames[stream], input.c_str(),
               input.empty() ? "" : ": ", line.c_str());
}

std::vector<pelraw::InputOutcome> input_outcomes(size_t first) {
    std::lock_guard<std::mutex> guard(outcomes_lock);
    if (first >= outcomes.size()) return {};
    return {outcomes.begin() + static_cast<std::ptrdiff_t>(first), outcomes.end()};
}

size_t input_outcome_count() {
    std::lock_guard<std::mutex> guard(outcomes_lock);
    return outcomes.size();
}

std::string describe_outcome(const pelraw::InputOutcome& outcome) {
    std::string text = outcome.input + ": ";
    switch (outcome.kind) {
        case pelraw::OutcomeKind::written:
            text += "written";
            for (size_t i = 0; i < outcome.outputs.size(); i++)
                text += (i ? ", " : " ") + outcome.outputs[i];
            break;
        case pelraw::OutcomeKind::kept:
            text += "kept " + (outcome.outputs.empty() ? std::string() : outcome.outputs[0]);
            break;
        case pelraw::OutcomeKind::skipped: text += "skipped: " + outcome.reason; break;
        case pelraw::OutcomeKind::damaged:
            text += "damaged: " + outcome.reason;
            for (size_t i = 0; i < outcome.outputs.size(); i++)
                text += (i ? ", " : "; written ") + outcome.outputs[i];
            break;
    }
    return text;
}

void upstream_img_started_message(const char* path, int width, int height) {
    record_notice(started_ring, kNoticeStarted, path, width, height);
    log_line("upstream_img_started_message, posted message\n", 0, 0);
}

void upstream_img_completed_message(const char* path, int width, int height) {
    record_notice(completed_ring, kNoticeCompleted, path, width, height);
    ++processed_count;
    log_line("upstream_img_completed_message, posted message\n", 0, 0);
}

// ---- Thread

Thread::~Thread() {
    if (!handle.joinable()) return;
    if (handle.get_id() == std::this_thread::get_id())
        handle.detach();
    else
        handle.join();
}

bool Thread::start(Routine entry, void* entry_argument) {
    if (handle.joinable() || !entry) return false;
    routine = entry;
    argument = entry_argument;
    std::promise<uint32_t> started;
    std::future<uint32_t> id = started.get_future();
    try {
        handle = std::thread([this, started = std::move(started)]() mutable {
            started.set_value(static_cast<uint32_t>(gettid()));
            routine(argument);
        });
    } catch (const std::system_error&) {
        return false;
    }
    thread_id = id.get();  // the id is known when start returns, as callers expect
    return true;
}

void Thread::wait() {
    if (handle.joinable()) handle.join();
}

int Thread::priority() const {
    for (int level = 0; level < kLevelCount; ++level)
        if (kLevelPriorities[level] == system_priority_) return level;
    return system_priority_;
}

int Thread::set_priority(int level, int /*priority_class*/) {
    int previous = priority();
    if (level < 0 || level >= kLevelCount) return previous;
    system_priority_ = kLevelPriorities[level];
    // Best effort: raising a thread's priority needs privileges most users lack.
    if (thread_id != 0 && handle.joinable())
        setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id), -system_priority_);
    return previous;
}

// ---- ApplicationObject

ApplicationObject::ApplicationObject() = default;

ApplicationObject::~ApplicationObject() {
    stop_requested = 1;
    if (worker) worker->wait();
    worker.reset();
    validity_marker = 0;
}

int ApplicationObject::set_folder(const char* text) {
    copy_text(folder_path, sizeof folder_path, text);
    return text ? 1 : -1;
}

int ApplicationObject::set_file(const char* text) {
    copy_text(file_path, sizeof file_path, text);
    file_paths.clear();
    return text ? 1 : -1;
}

int ApplicationObject::set_files(const std::vector<std::string>& paths) {
    set_file(paths.empty() ? "" : paths.front().c_str());
    if (paths.size() < 2) return static_cast<int>(paths.size());
    file_paths.reserve(paths.size());
    for (const std::string& path : paths) file_paths.push_back(path.substr(0, kJobPathSize - 1));
    return static_cast<int>(file_paths.size());
}

int ApplicationObject::set_size(int width, int height) {
    if (width <= 0 && height <= 0) return -1;
    if (width > 0) std::snprintf(width_text, sizeof width_text, "%d", width);
    if (height > 0) std::snprintf(height_text, sizeof height_text, "%d", height);
    return 1;
}

int ApplicationObject::set_quality(int quality) {
    if (quality < 1 || quality > 100) return -1;
    std::snprintf(quality_text, sizeof quality_text, "%d", quality);
    return 1;
}

int ApplicationObject::set_colour(const char* text) {
    if (!text) return -1;
    copy_text(colour_text, sizeof colour_text, text);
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
    if (start_lock.try_acquire_for(kStopLockWait)) start_lock.release();
    return 1;
}

int ApplicationObject::join() {
    if (hold >= 1) return 1;
    stop_requested = 1;
    if (worker) worker->wait();
    worker.reset();
    return 1;
}

std::vector<const char*> ApplicationObject::engine_arguments() const {
    std::vector<const char*> vector{"pelraw", "-i", "-v", "-F", "-Q"};
    vector.push_back(quality_text);
    vector.push_back("-O");
    vector.push_back(colour_text);
    if (file_path[0]) {
        vector.push_back("-R");
        vector.push_back(width_text);
        if (file_paths.empty())
            vector.push_back(file_path);
        else
            for (const std::string& path : file_paths) vector.push_back(path.c_str());
    } else {
        vector.push_back("-L");
        vector.push_back(folder_path);
        vector.push_back("-R");
        vector.push_back(width_text);
    }
    return vector;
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
    std::lock_guard<std::mutex> one_run(engine_run_lock);
    clear_input_outcomes();
    WorkerEngineHost host(job);
    InstalledHost installed(host);
    engine_entry.load()(count, vector.data());
}

}  // namespace

void ApplicationObject::ThreadFunc(void* argument) {
    auto* job = static_cast<ApplicationObject*>(argument);
    if (!wait_until_released(*job)) return;
    try {
        run_engine(*job);
    } catch (...) {
        // Still report the end: the window must not wait for a run that is over.
        log_line("[ApplicationObject::ThreadFunc] ERROR: Exception\n", 0, 0);
    }
    post_notice(kNoticeFinished, started_ring.write_index.load());
}

}  // namespace pelmora
