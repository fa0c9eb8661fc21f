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
};

struct InputOutcome {
    std::string input;
    OutcomeKind kind = OutcomeKind::skipped;
    std::vector<std::string> outputs;
    std::string reason;  // skipped: why; written: a remark ("not enlarged: 800 wide") or ""
    bool noted = false;  // set by the first note

    // A written or kept note stands; of skip reasons the first one stands.
    void note_written(const std::string& output);
    void note_kept(const std::string& output);
    void note_skipped(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void note_skipped_v(const char* format, std::va_list arguments);
};

// The same notes on the engine thread's current input (state.outcome).
void note_written(const std::string& output);
void note_kept(const std::string& output);
void note_skipped(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pelraw
