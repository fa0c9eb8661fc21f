// What became of each input of a run, as the host hears it.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

namespace pelraw {

enum class OutcomeKind {
    written,  // outputs holds the files written
    kept,     // an existing output the user chose to keep
    skipped,  // reason says why, in one line
    damaged,  // reason is the data error as reported; outputs holds what was still written
};

struct InputOutcome {
    std::string input;
    OutcomeKind kind = OutcomeKind::skipped;
    std::vector<std::string> outputs;
    std::string reason;   // skipped: why; written: a remark ("not enlarged: 800 wide") or ""
    bool noted = false;   // set by the first note
    bool failed = false;  // skipped because something went wrong, not by a rule of the run

    // A written or kept note stands; of skip reasons the first one stands, but a failure
    // outweighs a plain skip. Damage outweighs them all (with its first reason): a picture
    // rescued from a damaged file is no success.
    void note_written(const std::string& output);
    void note_kept(const std::string& output);
    void note_skipped(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void note_skipped_v(const char* format, std::va_list arguments);
    // The input could not be handled: damaged, unreadable, unwritable, out of memory.
    void note_failed(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void note_failed_v(const char* format, std::va_list arguments);
    void note_damaged(const std::string& reason);
    // A file this run cannot take (no photo, a folder): a plain skip for one a folder holds,
    // a failure for one named on its own, which was meant as a photo.
    void note_not_taken(bool from_folder, const char* reason);

    // What the run's exit status counts: damage and failures, never a stated skip or a
    // file the user chose to keep.
    bool is_failure() const { return kind == OutcomeKind::damaged || failed; }
};

}  // namespace pelraw
