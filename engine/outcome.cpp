/*
 * Records on the engine thread's current input, state.outcome, whether its outputs were written,
 * an existing output kept, or the input skipped with a reason. The three notes overrule one
 * another in a fixed order: a written note replaces anything, a kept note yields only to a written
 * one, and a skip reason lands only when nothing has been noted yet.
 */
#include "engine/outcome.h"

#include <cstdarg>
#include <cstdio>

#include "engine/state.h"

namespace pelraw {

namespace {

// vsnprintf cuts a longer skip reason to 1023 characters, still NUL-terminated.
constexpr int kMaxReason = 1024;

}  // namespace

void note_written(const std::string& output) {
    InputOutcome& outcome = state.outcome;
    // A first written note drops the output an earlier kept note listed; later written notes
    // append, so an input with several outputs lists each of them.
    if (outcome.kind != OutcomeKind::written) outcome.outputs.clear();
    outcome.kind = OutcomeKind::written;
    outcome.reason.clear();
    outcome.outputs.push_back(output);
    outcome.noted = true;
}

void note_kept(const std::string& output) {
    InputOutcome& outcome = state.outcome;
    if (outcome.noted && outcome.kind == OutcomeKind::written) return;
    outcome.kind = OutcomeKind::kept;
    outcome.outputs = {output};
    outcome.reason = "an existing output was kept";
    outcome.noted = true;
}

void note_skipped(const char* format, ...) {
    InputOutcome& outcome = state.outcome;
    if (outcome.noted) return;
    char reason[kMaxReason];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(reason, sizeof reason, format, arguments);
    va_end(arguments);
    outcome.kind = OutcomeKind::skipped;
    outcome.reason = reason;
    outcome.noted = true;
}

}  // namespace pelraw
