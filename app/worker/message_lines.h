// The engine's messages as whole lines in the window's log.
#pragma once

#include <mutex>
#include <string>

#include "engine/report/host.h"

namespace pelmora {

// The engine may write a line in pieces, from several threads in turn: each line is logged
// once whole, with a timestamp and the name of the input it speaks of.
class MessageLines {
public:
    void add(pelraw::MessageStream stream, const char* input, const char* text);
    ~MessageLines();  // logs what is left of an unfinished line

private:
    void log_line(int stream, const std::string& line);  // lock_ held

    std::mutex lock_;         // guards the two members below
    std::string partial_[2];  // per stream: text after the last line break
    std::string partial_input_[2];
};

}  // namespace pelmora
