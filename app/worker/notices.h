// How a worker's run reaches the window: notices posted to the installed receiver, the two
// rings of image notices they point into, and the outcome of every input of the current run.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/report/outcome.h"

namespace pelmora {

// Notice identifiers, as the window receives them.
constexpr int kNoticeStarted = 32822;     // index into started_ring
constexpr int kNoticeCompleted = 32821;   // index into completed_ring
constexpr int kNoticeFinished = 32824;    // current write index of started_ring
constexpr int kNoticeOutcome = 32825;     // number of outcomes recorded for the current run
constexpr int kNoticeInputCount = 32826;  // number of inputs the run takes, before the first

constexpr int kNoticeRingSize = 100;
constexpr int kJobPathSize = 2048;  // 2047 characters and the terminator

// What the worker needs of the window. Both calls come from a run: on the worker thread or
// on one of the engine's pool threads, one call at a time.
class NoticeReceiver {
public:
    virtual ~NoticeReceiver() = default;
    // Must only queue the notice for the window's own thread (post, never handle it here);
    // the ring entry named by index is complete before this call.
    virtual void post_notice(int notice_id, int index) = 0;
    // The worker waits for the answer, a pelraw::OverwriteAnswer: 0 keep the existing output,
    // 1 overwrite it, 2 overwrite it and every later one of the run. Not asked once the job was
    // told to stop (the answer is then 0), nor when no receiver is installed.
    virtual int ask_overwrite(const char* path) = 0;
};

// Null uninstalls (notices are then only written to the rings). The receiver must stay alive
// until every job that may call it has been joined or destroyed.
void set_notice_receiver(NoticeReceiver* receiver);
// The installed receiver, or null.
NoticeReceiver* notice_receiver();
// Passes the notice to the installed receiver, if any.
void post_notice(int notice_id, int index);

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
// The worker's side: a run starts with none, and each one added returns the new count.
void clear_input_outcomes();
size_t add_input_outcome(const pelraw::InputOutcome& outcome);

// One line for the log and the window: "<input>: written <names>", "... kept <name>",
// "... skipped: <reason>" or "... damaged: <reason>" (then "; written <names>" when a picture
// was still written from it).
std::string describe_outcome(const pelraw::InputOutcome& outcome);

}  // namespace pelmora
