// Opens test bytes as the engine's input so that a container reader can be called directly.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

#include "engine/state.h"
#include "tests/common/test_files.h"

namespace pelmora_test {

// While alive, the engine reads the given bytes from a file in a temporary folder of its own;
// copying is deleted so that only one object closes that file.
class EngineInput {
public:
    explicit EngineInput(const Bytes& bytes) {
        std::string path = dir_.file("input.raw");
        write_file(path, bytes);
        // A failure to open throws, so no test runs with a null input.
        pelraw::state.input_file = std::fopen(path.c_str(), "rb");
        if (!pelraw::state.input_file) throw std::runtime_error("cannot open " + path);
        pelraw::state.input_name = "input.raw";
        // The size comes from the bytes written rather than from the file.
        pelraw::state.file_size = static_cast<int64_t>(bytes.size());
    }
    ~EngineInput() {
        // The handle is also cleared so that later code finds no open input.
        std::fclose(pelraw::state.input_file);
        pelraw::state.input_file = nullptr;
    }
    EngineInput(const EngineInput&) = delete;
    EngineInput& operator=(const EngineInput&) = delete;

private:
    // As a member, the folder exists before the constructor body writes into it and is removed
    // only after the destructor body has closed the file.
    TempDir dir_;
};

// Appends bytes, or the characters of a string as bytes.
inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
inline void append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace pelmora_test
