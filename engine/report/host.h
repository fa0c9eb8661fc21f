// What the engine asks of whoever drives it: notices for the window and the overwrite question.
// The command-line program and the application each install their own.
#pragma once

#include "engine/report/messages.h"
#include "engine/report/outcome.h"

namespace pelraw {

// The question put before an existing output file is replaced; the path is shown with it.
constexpr const char* kOverwriteQuestion =
    "WARNING: File already exists, do you want to overwrite it?";

// Answers to ask_overwrite. A host showing the confirmation dialog maps its buttons: "&Yes"
// (id 2313) to kAnswerYes, "&Always" (2314) to kAnswerAlways, anything else (No, the
// dialog's default and cancel ids) to kAnswerNo. Unknown values keep the file.
enum OverwriteAnswer {
    kAnswerNo = 0,        // keep the existing file
    kAnswerYes = 1,       // overwrite this file
    kAnswerAlways = 2,    // overwrite this one and every later one of this run
    kAnswerUnknown = -1,  // a reply that is none of the above: ask again
};

// Calls come one at a time and in input order, but not always on the thread that called
// main(): an input finishing on an engine thread reports from there. stop_requested() is
// asked on the calling thread meanwhile, so whatever it reads must be safe to share.
class EngineHost {
public:
    virtual ~EngineHost() = default;
    // Notices are posted, never waited for: the engine goes on at once.
    virtual void upstream_img_started_message(const char* path, int width, int height) = 0;
    virtual void upstream_img_completed_message(const char* path, int width, int height) = 0;
    // Blocks the engine until answered; returns an OverwriteAnswer (see above).
    virtual int ask_overwrite(const char* path) = 0;
    // Asked before each input: true ends the run there (the input in hand is finished first).
    virtual bool stop_requested() { return false; }
    // Once per input, after its handling ended.
    virtual void input_outcome(const InputOutcome& /*outcome*/) {}
    // Every piece of text the engine writes to standard output or standard error, as written
    // (lines may arrive in pieces), with the input being handled ("" between inputs).
    virtual void engine_message(MessageStream /*stream*/, const char* /*input*/,
                                const char* /*text*/) {}
    // True when engine_message keeps every piece itself (a window's log): the engine then
    // writes none of them to standard output or standard error.
    virtual bool keeps_messages() const { return false; }
};

// Null restores the default host (notices dropped, existing files kept and said so on
// standard error).
void set_engine_host(EngineHost* host);
EngineHost& engine_host();

// The engine's notices, passed to the installed host.
void upstream_img_started_message(const char* path, int width, int height);
void upstream_img_completed_message(const char* path, int width, int height);

// 1 to overwrite `path`, 0 to keep it. Once the host answered Always, every later question
// of the run is answered 1 without asking.
int confirm_overwrite(const char* path);

// Forgets an Always answer: each run of the entry starts so, and asks again.
void forget_overwrite_always();

}  // namespace pelraw
