// What the engine reports during a worker's run goes to the window's receiver as notices.
#pragma once

#include "app/worker/application_object.h"
#include "app/worker/message_lines.h"
#include "engine/report/host.h"

namespace pelmora {

// Threads: the engine calls its host one call at a time and in input order, but from its pool
// threads as well as from the run's thread, which meanwhile asks stop_requested(). So nothing
// here relies on the calling thread: the job's stop flag and the receiver are atomics, each
// notice is a copy handed to the receiver, the logger and the message lines have their own
// locks (engine_message is safe even from two threads at once).
class WorkerEngineHost : public pelraw::EngineHost {
public:
    explicit WorkerEngineHost(const ApplicationObject& job) : job_(job) {}
    void upstream_img_started_message(const char* path, int width, int height) override;
    void upstream_img_completed_message(const char* path, int width, int height) override;
    // Keeps the existing file without asking once the job was told to stop, so a window that
    // waits for the worker is never also asked to answer it.
    int ask_overwrite(const char* path) override;
    // The job's stop request ends the engine's run before its next input.
    bool stop_requested() override { return job_.stop_requested != 0; }
    // Posted to the window and logged with the input's name.
    void input_outcome(const pelraw::InputOutcome& outcome) override;
    // Logged line by line, each with a timestamp and the input's name; a line written in
    // pieces, from whichever threads, is logged once whole.
    void engine_message(pelraw::MessageStream stream, const char* input, const char* text) override;
    // The log has every message, so the terminal the window was started from stays quiet.
    bool keeps_messages() const override { return true; }

private:
    const ApplicationObject& job_;
    MessageLines lines_;  // its end logs what is left of an unfinished line
};

}  // namespace pelmora
