#include "engine/report/outcome.h"

#include <cstdarg>
#include <cstdio>

namespace pelraw {

namespace {

constexpr int kMaxReason = 1024;

}  // namespace

void InputOutcome::note_skipped_v(const char* format, std::va_list arguments) {
    if (noted) return;
    char text[kMaxReason];
    std::vsnprintf(text, sizeof text, format, arguments);
    kind = OutcomeKind::skipped;
    reason = text;
    noted = true;
}

void InputOutcome::note_failed_v(const char* format, std::va_list arguments) {
    if (noted && (kind != OutcomeKind::skipped || failed)) return;
    noted = false;
    note_skipped_v(format, arguments);
    failed = true;
}

void InputOutcome::note_written(const std::string& output) {
    if (kind == OutcomeKind::damaged) return outputs.push_back(output);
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
