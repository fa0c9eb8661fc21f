#include "app/worker/message_lines.h"

#include "support/elog/elog.h"

namespace pelmora {

namespace {

constexpr const char* kStreamNames[] = {"out", "err"};

}  // namespace

void MessageLines::add(pelraw::MessageStream stream, const char* input, const char* text) {
    int s = stream == pelraw::MessageStream::out ? 0 : 1;
    // Held while logging too, so that lines of both streams reach the log in the order they
    // were finished.
    std::lock_guard<std::mutex> guard(lock_);
    if (partial_[s].empty()) partial_input_[s] = input;
    for (const char* p = text; *p; p++) {
        if (*p != '\n') {
            partial_[s] += *p;
            continue;
        }
        log_line(s, partial_[s]);
        partial_[s].clear();
        partial_input_[s] = input;
    }
}

MessageLines::~MessageLines() {
    std::lock_guard<std::mutex> guard(lock_);
    for (int s = 0; s < 2; s++)
        if (!partial_[s].empty()) log_line(s, partial_[s]);
}

void MessageLines::log_line(int stream, const std::string& line) {
    const std::string& input = partial_input_[stream];
    log_format("[pelraw %s] %s%s%s\n", 0, 1, kStreamNames[stream], input.c_str(),
               input.empty() ? "" : ": ", line.c_str());
}

}  // namespace pelmora
