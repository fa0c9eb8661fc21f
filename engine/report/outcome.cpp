/*
 * Keeps the single outcome of one input, with rules for which later note may replace an earlier
 * one. A failure is kept as kind skipped with `failed` set. The first skip reason stays, and a
 * failure may replace a skip once. A write replaces any skip, failure or kept output. Damage, once
 * noted, stays, and later writes only add outputs. A kept output counts only while nothing was
 * written or damaged.
 */
#include "engine/report/outcome.h"

#include <cstdarg>
#include <cstdio>

namespace pelraw {

namespace {

// The whole text, however long: a reason may hold a path or a text as given.
std::string formatted(const char* format, std::va_list arguments) {
    std::va_list copy;
    va_copy(copy, arguments);
    // This measuring pass uses the copy, so `arguments` is still unused for the real write below.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A formatting error, which is a negative length, also gives an empty reason.
    if (length <= 0) return {};
    std::string text(static_cast<size_t>(length), '\0');
    // size()+1 lets vsnprintf put its terminator in the slot std::string keeps past the text.
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    return text;
}

}  // namespace

void InputOutcome::note_skipped_v(const char* format, std::va_list arguments) {
    if (noted) return;
    kind = OutcomeKind::skipped;
    reason = formatted(format, arguments);
    noted = true;
}

void InputOutcome::note_failed_v(const char* format, std::va_list arguments) {
    // Returns when a failure is already noted, or when the noted kind is written, kept or damaged.
    // Only a plain skip gets replaced.
    if (noted && (kind != OutcomeKind::skipped || failed)) return;
    noted = false;
    note_skipped_v(format, arguments);
    failed = true;
}

void InputOutcome::note_written(const std::string& output) {
    // Outputs written after damage are added, and the outcome stays damaged with its reason.
    if (kind == OutcomeKind::damaged) return outputs.push_back(output);
    // A kept output, or outputs left from an earlier kind, are dropped before the first written
    // one.
    if (kind != OutcomeKind::written) outputs.clear();
    kind = OutcomeKind::written;
    failed = false;
    reason.clear();
    outputs.push_back(output);
    noted = true;
}

void InputOutcome::note_kept(const std::string& output) {
    if (noted && (kind == OutcomeKind::written || kind == OutcomeKind::damaged)) return;
    kind = OutcomeKind::kept;
    failed = false;
    outputs = {output};
    reason = "an existing output was kept";
    noted = true;
}

void InputOutcome::note_damaged(const std::string& damage) {
    if (kind == OutcomeKind::damaged) return;
    // Damage found after writing keeps the written outputs, since they came from the damaged data.
    if (kind != OutcomeKind::written) outputs.clear();
    kind = OutcomeKind::damaged;
    reason = damage;
    noted = true;
}

void InputOutcome::note_skipped(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    note_skipped_v(format, arguments);
    va_end(arguments);
}

void InputOutcome::note_not_taken(bool from_folder, const char* reason) {
    if (from_folder)
        note_skipped("%s", reason);
    else
        note_failed("%s", reason);
}

void InputOutcome::note_failed(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    note_failed_v(format, arguments);
    va_end(arguments);
}

}  // namespace pelraw
