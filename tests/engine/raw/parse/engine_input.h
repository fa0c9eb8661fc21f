// The shared input fixture plus the file size that identification would have set.
#pragma once

#include <string>

#include "engine/raw/state/state.h"
#include "tests/engine/fixtures/input_file.h"
#include "tests/engine/test_state.h"

namespace pelmora_test {

class EngineInput : public InputFile {
public:
    explicit EngineInput(const Bytes& bytes) : InputFile(bytes) {
        state.input.size = static_cast<int64_t>(bytes.size());
    }
};

inline void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}
inline void append(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace pelmora_test
