// The records of the window's log that came from the engine.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/common/test_files.h"

namespace pelmora {

// Without their time headers; each must have had one.
inline std::vector<std::string> engine_lines(const std::string& log_name) {
    const pelmora_test::Bytes bytes = pelmora_test::read_file(log_name);
    std::istringstream log(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
        const size_t at = line.find("[pelraw ");
        if (at == std::string::npos) continue;
        EXPECT_EQ(line.rfind("[0] (", 0), 0u) << line;
        lines.push_back(line.substr(at));
    }
    return lines;
}

}  // namespace pelmora
