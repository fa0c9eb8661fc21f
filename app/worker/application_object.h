// The processing job and its worker thread: one engine run per start, reported to the window
// through notices. No GUI dependency: the window installs a receiver.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include "app/worker/notices.h"
#include "app/worker/worker_thread.h"

namespace pelmora {

constexpr int kMaxEngineArguments = 20;

// The engine entry a worker calls (pelraw::main); tests put a stand-in there. Null restores it.
using EngineEntry = int (*)(int count, const char* const* vector);
void set_engine_entry(EngineEntry entry);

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

    // Paths are kept whole: one the engine cannot take is refused there, with its message
    // in the log (a folder name) or in the input's row (an input whose outputs would be named
    // too long).
    int set_folder(const char* text);  // 1, or -1 for null (field emptied)
    int set_file(const char* text);    // 1, or -1 for null (field emptied); empty = whole folder
    // Several files in one engine run, in this order; file_path holds the first. One path is
    // the same as set_file, none the whole folder.
    int set_files(const std::vector<std::string>& paths);  // the number of files
    int set_size(int width, int height);
    int set_quality(int quality);      // 1..100, else -1 and the old text stays
    int set_colour(const char* text);  // "rgb" or "yuv"
    // Options beyond the classic vector; with none of them chosen it is the classic one.
    void set_no_enlarge(bool on) { no_enlarge = on; }                  // "-N"
    void set_long_edge(bool on) { long_edge = on; }                    // "-E"
    int set_output_folder(const char* text);                           // "-U folder"; empty: none
    void set_include_subfolders(bool on) { include_subfolders = on; }  // "-Y", folder runs only
    // "-X decode" or "-X preview"; "skip" or empty: none (raw files are only identified).
    // 1, or -1 for another text (the old choice stays).
    int set_raw_mode(const char* text);

    int start();         // kStarted, kStartLockTimeout or kThreadNotCreated
    int request_stop();  // 1
    int join();          // 1

    // The engine argument vector for this job; its entries point into this record's strings
    // and stay valid until the record changes.
    std::vector<const char*> engine_arguments() const;
    // The inputs the engine run takes: the files given, or for a folder run the inputs the
    // engine's own lister finds (never the outputs of earlier runs).
    int count_inputs() const;
    // The same into a fixed array, unused entries null. Returns the number of entries, or 0
    // (all null) when a list of files does not fit.
    int fill_engine_arguments(const char* (&vector)[kMaxEngineArguments]) const;

    static void ThreadFunc(void* job);

    // Fields in declared order.
    int job_id = 0;
    uint32_t validity_marker = kAliveMarker;
    std::string folder_path;
    std::string file_path;
    std::counting_semaphore<1024> start_lock{1};
    std::unique_ptr<Thread> worker;
    std::atomic<int> stop_requested{0};
    std::atomic<int> hold{0};
    std::string width_text;
    std::string height_text;
    std::string quality_text = "95";
    std::string colour_text = "rgb";
    std::vector<std::string> file_paths;  // all files of a run over several; else empty
    bool no_enlarge = false;              // narrower photos keep their width
    std::string output_folder;            // where outputs go; empty: beside their inputs
    bool include_subfolders = false;      // a folder run also takes the folders inside
    std::string raw_mode;                 // the "-X" mode; empty: none
    bool long_edge = false;               // the width sizes the longer side as shown
};

}  // namespace pelmora
