/*
 * Keeps what each input says while it is handled and passes it on in input order. A Transcript
 * either delivers each event at once (live) or queues it until replay(). InputSequence holds
 * transcripts in the order begin() was called; the engine thread replays the closed ones from the
 * front, outside its mutex, and counts their failures. A thread-local pointer, set and restored by
 * RecordingInto in stack order, picks the transcript the current thread records into.
 */
#include "engine/report/transcript.h"

#include <cstdio>
#include <new>

#include "engine/report/messages.h"

namespace pelraw {

namespace {

// Per thread, so workers handling different inputs each record into their own transcript.
thread_local Transcript* recording = nullptr;
thread_local InputSequence* sequence_in_progress = nullptr;

}  // namespace

void Transcript::add(Event event) {
    // Live events reach the installed host now; the rest wait, in order, for replay() with
    // whatever host it is given.
    if (live_) return deliver(event, engine_host());
    events_.push_back(std::move(event));
}

namespace {

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
    // again: "x" to "[x]" in "xx" gives "[x][x]".
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The file name without its folder and extension: what output names repeat.
std::string stem_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    // A dot before the last slash belongs to a folder: "a.d/photo" gives "photo", "a/b.jpg" gives
    // "b".
    const size_t dot = path.rfind('.');
    return path.substr(start,
                       dot == std::string::npos || dot < start ? std::string::npos : dot - start);
}

}  // namespace

Transcript::Transcript(std::string input, bool live) : input_(std::move(input)), live_(live) {
    shown_input_ = shown_name(input_);
    // A name shown as it is needs no stem, and message() then copies pieces unchanged.
    if (shown_input_ == input_) return;
    stem_ = stem_of(input_);
    shown_stem_ = escaped_name(stem_);
}

void Transcript::message(MessageStream stream, const char* text, size_t length) {
    // Each piece stays one event: the host hears the same pieces whether it was live or not.
    Kind kind = stream == MessageStream::out ? Kind::out : Kind::err;
    std::string piece(text, length);
    if (shown_input_ != input_) {
        replace_all(piece, input_, shown_input_);
        // Output names repeat only the stem, so it is escaped there too; an empty stem or one
        // shown unchanged is left alone.
        if (!stem_.empty() && stem_ != shown_stem_) replace_all(piece, stem_, shown_stem_);
    }
    add({kind, std::move(piece), 0, 0, {}});
}

void Transcript::started(const char* path, int width, int height) {
    add({Kind::started, path, width, height, {}});
}

void Transcript::completed(const char* path, int width, int height) {
    add({Kind::completed, path, width, height, {}});
}

void Transcript::outcome(const InputOutcome& outcome) {
    // Once failed, a later outcome that is no failure does not clear it.
    failed_ = failed_ || outcome.is_failure();
    add({Kind::outcome, {}, 0, 0, outcome});
}

void Transcript::deliver(const Event& event, EngineHost& host) const {
    switch (event.kind) {
        case Kind::out:
        case Kind::err: {
            bool out = event.kind == Kind::out;
            // The text goes to the stream only when the host does not keep it; the host is told
            // either way.
            if (!host.keeps_messages())
                std::fwrite(event.text.data(), 1, event.text.size(),
                            message_file(out ? MessageStream::out : MessageStream::err));
            host.engine_message(out ? MessageStream::out : MessageStream::err, input_.c_str(),
                                event.text.c_str());
            break;
        }
        case Kind::started:
            host.upstream_img_started_message(event.text.c_str(), event.width, event.height);
            break;
        case Kind::completed:
            host.upstream_img_completed_message(event.text.c_str(), event.width, event.height);
            break;
        case Kind::outcome: host.input_outcome(event.outcome); break;
    }
}

void Transcript::replay(EngineHost& host) {
    for (const Event& event : events_) deliver(event, host);
    // Cleared so that a second replay does not repeat anything.
    events_.clear();
}

Transcript* current_transcript() { return recording; }

RecordingInto::RecordingInto(Transcript* transcript) : previous_(recording) {
    recording = transcript;
}

RecordingInto::~RecordingInto() { recording = previous_; }

// Only the engine thread begins and replays, so an empty sequence here means that every
// earlier input has been written out.
Transcript& InputSequence::begin(std::string input) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty queue means every earlier input has been replayed, so the new one speaks live.
    auto transcript = std::make_unique<Transcript>(std::move(input), entries_.empty());
    Transcript& added = *transcript;
    entries_.push_back({std::move(transcript), false});
    return added;
}

void InputSequence::close(Transcript& transcript) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& entry : entries_)
        if (entry.transcript.get() == &transcript) entry.closed = true;
    closed_.notify_all();
}

// Replays outside the lock: a replay may block on the host (a window's notice queue).
void InputSequence::flush_locked(std::unique_lock<std::mutex>& lock, EngineHost& host) {
    while (!entries_.empty() && entries_.front().closed) {
        // Taken out of the queue before unlocking, so no other flush can replay it a second time.
        std::unique_ptr<Transcript> transcript = std::move(entries_.front().transcript);
        entries_.pop_front();
        lock.unlock();
        try {
            transcript->replay(host);
        } catch (const std::bad_alloc&) {  // the host could not take it: the run goes on
            err_printf("%s: Out of memory in %s\n", transcript->input().c_str(), "replay()");
        }
        lock.lock();
        // Counted only after its replay, under the lock.
        if (transcript->failed()) failures_++;
    }
}

int InputSequence::failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
}

void InputSequence::wait_for_front(std::unique_lock<std::mutex>& lock) {
    auto front_closed = [&] { return !entries_.empty() && entries_.front().closed; };
    while (!front_closed()) {
        lock.unlock();
        // Runs unlocked so that the work may close transcripts; the wait happens only when there
        // was nothing to help with.
        bool helped = help_ && help_();
        lock.lock();
        if (!helped) closed_.wait(lock, front_closed);
    }
}

void InputSequence::flush(EngineHost& host) {
    std::unique_lock<std::mutex> lock(mutex_);
    flush_locked(lock, host);
}

void InputSequence::wait_below(size_t limit, EngineHost& host) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        flush_locked(lock, host);
        if (entries_.size() < limit) return;
        wait_for_front(lock);
    }
}

void InputSequence::settle_before(Transcript& current, EngineHost& host) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        flush_locked(lock, host);
        // Stops at `current` even though it is still open; its events so far are replayed, and it
        // stays at the front to say the rest when it closes.
        if (entries_.empty() || entries_.front().transcript.get() == &current) break;
        wait_for_front(lock);
    }
    lock.unlock();
    current.replay(host);
}

InputSequence* active_sequence() { return sequence_in_progress; }

void set_active_sequence(InputSequence* sequence) { sequence_in_progress = sequence; }

}  // namespace pelraw
