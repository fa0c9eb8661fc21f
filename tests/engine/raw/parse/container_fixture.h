// Opens a fixture as the engine's input so that one container reader can be called alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/raw/state/state.h"
#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/test_state.h"

namespace pelmora_test {

class ContainerTest : public testing::Test {
protected:
    void SetUp() override { reset_engine(); }
    void TearDown() override { close(); }

    // Writes `bytes` to a file, makes it the input and sets the file size as identification does.
    void open(const Bytes& bytes, const std::string& name = "fixture.raw") {
        close();
        path_ = dir_.file(name);
        write_file(path_, bytes);
        state.input.stream = std::fopen(path_.c_str(), "rb");
        ASSERT_NE(state.input.stream, nullptr);
        state.input_name = path_.c_str();
        state.input.size = static_cast<int64_t>(bytes.size());
    }
    void close() {
        if (state.input.stream) std::fclose(state.input.stream);
        state.input.stream = nullptr;
    }
    const std::string& path() const { return path_; }
    TempDir& dir() { return dir_; }

private:
    TempDir dir_;
    std::string path_;
};

}  // namespace pelmora_test
