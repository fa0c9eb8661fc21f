// The processing job and its worker thread: one engine run per start, reported to the window
// through notices and two shared rings. No GUI dependency: the window installs a receiver.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "engine/report/outcome.h"

namespace pelmora {

// Notice identifiers, as the window receives them.
constexpr int kNoticeStarted = 32822;    // index into started_ring
constexpr int kNoticeCompleted = 32821;  // index into completed_ring
constexpr int kNoticeFinished = 32824;   // current write index of started_ring
constexpr int kNoticeOutcome = 32825;    // number of outcomes recorded for the current run

constexpr int kNoticeRingSize = 100;
constexpr int kJobPathSize = 2048;  // 2047 characters and the terminator
constexpr int kJobTextSize = 32;
constexpr int kMaxEngineArguments = 20;

// What the worker needs of the window. Both calls come from the worker thread.
class NoticeReceiver {
public:
    virtual ~NoticeReceiver() = default;
    // Must only queue the notice for the window's own thread (post, never handle it here);
    // the ring entry named by index is complete before this call.
    virtual void post_notice(int notice_id, int index) = 0;
    // The worker waits for the answer, a pelraw::OverwriteAnswer: 0 keep the existing output,
    // 1 overwrite it, 2 overwrite it and every later one. Not asked once the job was told to
    // stop (the answer is then 0), nor when no receiver is installed.
    virtual int ask_overwrite(const char* path) = 0;
};

// Null uninstalls (notices are then only written to the rings). The receiver must stay alive
// until every job that may call it has been joined or destroyed.
void set_notice_receiver(NoticeReceiver* receiver);

struct ImageNotice {
    char path[kJobPathSize];
    int width;
    int height;
};

// An entry is completely written before its notice is posted and is overwritten only after
// kNoticeRingSize further notices; the window reads it when the notice arrives.
struct NoticeRing {
    ImageNotice entries[kNoticeRingSize];
    std::atomic<int> write_index{0};  // 0..99, never reset
};

extern NoticeRing started_ring;
extern NoticeRing completed_ring;
extern std::atomic<int> processed_count;  // completed notices; the panel resets it per run

// The engine's notices: write the ring entry, post the notice, advance the index, log.
// Completed notices also count into processed_count.
void upstream_img_started_message(const char* path, int width, int height);
void upstream_img_completed_message(const char* path, int width, int height);

// What became of each input of the current run (cleared when a run starts), in input order.
// Any thread may read them while the worker adds more.
std::vector<pelraw::InputOutcome> input_outcomes(size_t first = 0);
size_t input_outcome_count();

// One line for the log and the window: "<input>: written <names>", "... kept <name>",
// "... skipped: <reason>" or "... damaged: <reason>" (then "; written <names>" when a picture
// was still written from it).
std::string describe_outcome(const pelraw::InputOutcome& outcome);

// For threads that use the engine's JPEG reader outside any run (the window's thumbnails):
// what the reader reports there is not passed to the running job's host.
void mark_thread_outside_runs();

// The engine entry a worker calls (pelraw::main); tests put a stand-in there. Null restores it.
using EngineEntry = int (*)(int count, const char* const* vector);
void set_engine_entry(EngineEntry entry);

// A joinable system thread with the design's priority levels 0..6 (idle .. time critical).
class Thread {
public:
    using Routine = void (*)(void* argument);

    Thread() = default;
    virtual ~Thread();  // waits for a still running thread: its argument must outlive it
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // True when the thread was created; it runs routine(argument) and ends.
    virtual bool start(Routine routine, void* argument);
    // Extension points for derived threads; no behaviour here.
    virtual void hook1() {}
    virtual void hook2() {}
    virtual void hook3() {}
    virtual void wait();
    virtual int priority() const;
    // Returns the previous level (or the system value when it maps to no level).
    virtual int set_priority(int level, int priority_class);

    Routine routine = nullptr;
    void* argument = nullptr;
    std::thread handle;
    uint32_t thread_id = 0;

protected:
    int system_priority_ = 0;  // the system value of the current level (normal = 0)
};

class ApplicationObject {
public:
    static constexpr uint32_t kAliveMarker = 0x75745745;
    // start() results
    static constexpr int kStarted = 1;
    static constexpr int kStartLockTimeout = -7987;
    static constexpr int kThreadNotCreated = -3;

    ApplicationObject();
    ~ApplicationObject();  // stops and waits for a running worker: it reads this record
    ApplicationObject(const ApplicationObject&) = delete;
    ApplicationObject& operator=(const ApplicationObject&) = delete;

    int set_folder(const char* text);  // 1, or -1 for null (field emptied)
    int set_file(const char* text);    // 1, or -1 for null (field emptied); empty = whole folder
    // Several files in one engine run, in this order; file_path holds the first. One path is
    // the same as set_file, none the whole folder. Each path is cut as set_file cuts it.
    int set_files(const std::vector<std::string>& paths);  // the number of files
    int set_size(int width, int height);
    int set_quality(int quality);      // 1..100, else -1 and the old text stays
    int set_colour(const char* text);  // "rgb" or "yuv"
    // Options beyond the classic vector; with none of them chosen it is the classic one.
    void set_no_enlarge(bool on) { no_enlarge = on; }                  // "-N"
    int set_output_folder(const char* text);                           // "-U folder"; empty: none
    void set_include_subfolders(bool on) { include_subfolders = on; }  // "-Y", folder runs only

    int start();         // kStarted, kStartLockTimeout or kThreadNotCreated
    int request_stop();  // 1
    int join();          // 1

    // The engine argument vector for this job; its entries point into this record and stay
    // valid until the record changes.
    std::vector<const char*> engine_arguments() const;
    // The same into a fixed array, unused entries null. Returns the number of entries, or 0
    // (all null) when a list of files does not fit.
    int fill_engine_arguments(const char* (&vector)[kMaxEngineArguments]) const;

    static void ThreadFunc(void* job);

    // Fields in declared order.
    int job_id = 0;
    uint32_t validity_marker = kAliveMarker;
    char folder_path[kJobPathSize] = {};
    char file_path[kJobPathSize] = {};
    std::counting_semaphore<1024> start_lock{1};
    std::unique_ptr<Thread> worker;
    std::atomic<int> stop_requested{0};
    std::atomic<int> hold{0};
    char width_text[kJobTextSize] = {};
    char height_text[kJobTextSize] = {};
    char quality_text[kJobTextSize] = "95";
    char colour_text[kJobTextSize] = "rgb";
    std::vector<std::string> file_paths;    // all files of a run over several; else empty
    bool no_enlarge = false;                // narrower photos keep their width
    char output_folder[kJobPathSize] = {};  // where outputs go; empty: beside their inputs
    bool include_subfolders = false;        // a folder run also takes the folders inside
};

}  // namespace pelmora
