// Runs the engine entry with an argument vector and keeps what it printed.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "engine/pelraw/pelraw.h"

namespace pelmora_test {

struct EngineRun {
    int result;
    std::string out, err;
};

inline EngineRun run_engine(std::vector<std::string> arguments) {
    std::vector<const char*> vector;
    for (const std::string& a : arguments) vector.push_back(a.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int result = pelraw::main(static_cast<int>(vector.size()), vector.data());
    std::fflush(stdout);
    std::fflush(stderr);
    EngineRun run{result, testing::internal::GetCapturedStdout(),
                  testing::internal::GetCapturedStderr()};
    return run;
}

}  // namespace pelmora_test

#include "engine/raw/state/state.h"
#include "tests/engine/test_state.h"

namespace pelmora_test {

// Run settings and decode options persist across calls in one process; tests start from a
// fresh process's.
inline void reset_engine() { pelraw::reset_entry_state(state); }

}  // namespace pelmora_test
