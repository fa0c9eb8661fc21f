// What one input says while it is handled: its text, its notices and its outcome. Inputs
// handled at the same time keep them here, and the run replays them in input order, so the
// standard streams and the host hear exactly what a run of one input after another gives.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/report/host.h"

namespace pelraw {

class Transcript {
public:
    // A live transcript has nothing before it left to say: it passes everything straight on
    // to the streams and the installed host, so that progress is seen as it happens.
    explicit Transcript(std::string input, bool live = false);
    const std::string& input() const { return input_; }

    void message(MessageStream stream, const char* text, size_t length);
    void started(const char* path, int width, int height);
    void completed(const char* path, int width, int height);
    void outcome(const InputOutcome& outcome);
    // The input failed (see InputOutcome::is_failure).
    bool failed() const { return failed_; }

    // Writes everything recorded so far to the streams and the host, and forgets it.
    void replay(EngineHost& host);

private:
    enum class Kind { out, err, started, completed, outcome };
    struct Event {
        Kind kind;
        std::string text;  // the message, or the notice's path
        int width = 0, height = 0;
        InputOutcome outcome;
    };
    void add(Event event);
    void deliver(const Event& event, EngineHost& host) const;

    std::string input_;
    // A name holding a control character is quoted wherever a message shows it, and the part
    // its outputs share with it escaped, so that a message stays one line.
    std::string shown_input_, stem_, shown_stem_;
    bool live_;
    bool failed_ = false;
    std::vector<Event> events_;
};

// The transcript this thread records into; null sends everything straight on.
Transcript* current_transcript();

// Records this thread's text and notices into `transcript` for its lifetime.
class RecordingInto {
public:
    explicit RecordingInto(Transcript* transcript);
    ~RecordingInto();
    RecordingInto(const RecordingInto&) = delete;
    RecordingInto& operator=(const RecordingInto&) = delete;

private:
    Transcript* previous_;
};

// The inputs of one run in order. The engine thread begins each input's transcript and
// replays the finished ones at the front; whoever finishes an input closes its transcript.
class InputSequence {
public:
    // `help` runs one piece of waiting work on the engine thread (false when there is none),
    // so that waiting for an input never leaves a core idle.
    explicit InputSequence(std::function<bool()> help = {}) : help_(std::move(help)) {}

    // The first input still open is live (see Transcript).
    Transcript& begin(std::string input);
    void close(Transcript& transcript);  // any thread
    // Replays the closed transcripts at the front, in order.
    void flush(EngineHost& host);
    // Waits until fewer than `limit` inputs are open, replaying as they close.
    void wait_below(size_t limit, EngineHost& host);
    // Waits for every input and replays them all.
    void drain(EngineHost& host) { wait_below(1, host); }
    // Before a question about `current`: every earlier input is finished and replayed, and
    // what `current` said so far too, so the question comes where a one-thread run asks it.
    void settle_before(Transcript& current, EngineHost& host);
    // Inputs replayed so far whose outcome was a failure.
    int failures();

private:
    struct Entry {
        std::unique_ptr<Transcript> transcript;
        bool closed = false;
    };
    void flush_locked(std::unique_lock<std::mutex>& lock, EngineHost& host);
    // Waits for the front input to close, helping with waiting work meanwhile.
    void wait_for_front(std::unique_lock<std::mutex>& lock);
    std::function<bool()> help_;
    std::mutex mutex_;
    std::condition_variable closed_;
    std::deque<Entry> entries_;
    int failures_ = 0;
};

// The sequence of the run in progress on this thread (null outside runs), for the
// overwrite question to settle before it asks.
InputSequence* active_sequence();
void set_active_sequence(InputSequence* sequence);

}  // namespace pelraw
