// How a worker's run reaches the window: typed notices, each passed by value to the installed
// receiver in the order the run makes them.
#pragma once

#include <string>
#include <variant>

#include "engine/report/outcome.h"

namespace pelmora {

// The inputs the run takes, posted before the first of them.
struct InputCount {
    int count = 0;
};

// An input taken up, with the size of its picture.
struct ImageStarted {
    std::string path;
    int width = 0;
    int height = 0;
};

// An output written, with the size of its input's picture.
struct ImageCompleted {
    std::string path;
    int width = 0;
    int height = 0;
};

// What became of one input; after its started notice, if it had one.
struct InputDone {
    pelraw::InputOutcome outcome;
};

// The last notice of a run, also when the engine failed.
struct RunFinished {};

// A notice carries everything the window needs of it: the receiver's copy is its own, so
// nothing the worker does later can change or cut it.
using Notice = std::variant<InputCount, ImageStarted, ImageCompleted, InputDone, RunFinished>;

// What the worker needs of the window. Both calls come from a run: on the worker thread or
// on one of the engine's pool threads, one call at a time.
class NoticeReceiver {
public:
    virtual ~NoticeReceiver() = default;
    // Must only queue the notice for the window's own thread (post, never handle it here),
    // keeping the order of the calls.
    virtual void post_notice(Notice notice) = 0;
    // The worker waits for the answer, a pelraw::OverwriteAnswer: 0 keep the existing output,
    // 1 overwrite it, 2 overwrite it and every later one of the run. Not asked once the job was
    // told to stop (the answer is then 0), nor when no receiver is installed.
    virtual int ask_overwrite(const char* path) = 0;
};

// Null uninstalls (notices then go nowhere). The receiver must stay alive until every job
// that may call it has been joined or destroyed.
void set_notice_receiver(NoticeReceiver* receiver);
// The installed receiver, or null.
NoticeReceiver* notice_receiver();
// Passes the notice to the installed receiver, if any.
void post_notice(Notice notice);

// The engine's image notices: post them, then log.
void upstream_img_started_message(const char* path, int width, int height);
void upstream_img_completed_message(const char* path, int width, int height);

// One line for the log and the window: "<input>: written <names>", "... kept <name>",
// "... skipped: <reason>" or "... damaged: <reason>" (then "; written <names>" when a picture
// was still written from it).
std::string describe_outcome(const pelraw::InputOutcome& outcome);

}  // namespace pelmora
