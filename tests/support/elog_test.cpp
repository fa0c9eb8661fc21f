// The process-wide log: first line, previous log, header, restart and concurrent writers.
#include "support/elog/elog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test_files.h"

namespace pelmora {
namespace {

using pelmora_test::TempDir;

// Reads the whole file through the test helper and turns its bytes into a string, so expectations
// can compare complete log contents.
std::string text_of(const std::string& path) {
    pelmora_test::Bytes bytes = pelmora_test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Each test starts from a reset logger that points at Pelmora.log in a fresh temporary folder; the
// file itself appears only on the first write.
class Logger : public testing::Test {
protected:
    void SetUp() override {
        // The logger is process-wide and refuses a new file once one is open, so it is reset
        // before the path is set.
        reset_logger();
        log_name = dir.file("Pelmora.log");
        ASSERT_EQ(set_log_file(log_name.c_str()), 1);
    }
    void TearDown() override { reset_logger(); }
    // This is the line the logger writes first after opening the file; tests prepend it to
    // expectations or strip it by its length.
    std::string opening() const { return "[filelog.cpp] Opening filename(" + log_name + ")\n"; }

    TempDir dir;
    std::string log_name;
};

// On opening, the existing log replaces the older previous log, and the new file starts with the
// opening line.
TEST_F(Logger, FirstLineAndPreviousLog) {
    pelmora_test::write_file(log_name, "last run\n");
    pelmora_test::write_file(dir.file("Pelmora.prv.log"), "run before\n");
    // A last argument of zero writes the text without the header.
    EXPECT_EQ(log_line("one\n", 0, 0), 1);
    EXPECT_EQ(log_format("[Start,%d]\n", 0, 0, 5), 1);
    EXPECT_EQ(text_of(log_name), opening() + "one\n[Start,5]\n");
    EXPECT_EQ(text_of(dir.file("Pelmora.prv.log")), "last run\n");
}

TEST_F(Logger, SetLogFileRefusedOnceOpen) {
    // A null line returns -1 and leaves the file unopened.
    EXPECT_EQ(log_line(nullptr, 0, 0), -1);
    EXPECT_FALSE(std::filesystem::exists(log_name));
    EXPECT_EQ(log_line("x\n", 0, 0), 1);
    // After opening, another path is refused, and later lines still go to the first file.
    EXPECT_EQ(set_log_file(dir.file("other.log").c_str()), kLogAlreadyOpen);
    EXPECT_EQ(log_line("y\n", 0, 0), 1);
    EXPECT_EQ(text_of(log_name), opening() + "x\ny\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("other.log")));
}

TEST_F(Logger, NoFileGivesMinusOne) {
    // This clears the fixture's path so that a file in a missing folder can be set; each write
    // then fails with -1 and does not recover.
    reset_logger();
    set_log_file(dir.file("no-such-folder/Pelmora.log").c_str());
    EXPECT_EQ(log_line("x\n", 0, 0), -1);
    EXPECT_EQ(log_line("x\n", 0, 0), -1);
}

TEST_F(Logger, AnotherInstanceWritesNothing) {
    pelmora_test::write_file(log_name, "first instance\n");
    // When another instance is flagged, writes return 0, the existing log stays untouched, and no
    // previous log is made.
    set_another_instance(true);
    EXPECT_EQ(log_line("x\n", 0, 1), 0);
    EXPECT_EQ(log_format("%d\n", 0, 0, 1), 0);
    EXPECT_EQ(text_of(log_name), "first instance\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("Pelmora.prv.log")));
}

TEST_F(Logger, HeaderFormat) {
    std::tm time{};
    time.tm_hour = 14;
    time.tm_min = 3;
    time.tm_sec = 7;
    // The first argument goes in brackets and the third after the zero-padded time, as in "[0]
    // (14:03:07, 2500) ".
    EXPECT_EQ(format_log_header(0, time, 2500), "[0] (14:03:07, 2500) ");
    EXPECT_EQ(format_log_header(-3, time, 0), "[-3] (14:03:07, 0) ");

    EXPECT_EQ(log_line("with\n", 7, 1), 1);
    // The header depends only on the low byte of the last argument: 1 adds it, but 0x100 does not.
    EXPECT_EQ(log_line("low byte clear\n", 7, 0x100), 1);
    std::string text = text_of(log_name).substr(opening().size());
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\[7\] \(\d\d:\d\d:\d\d, \d+\) with\nlow byte clear\n)")))
        << text;
}

TEST_F(Logger, RestartsPastTheLimit) {
    // With a one-digit prefix, each numbered line is 1 + 29 + 1 = 31 bytes.
    const std::string line(29, 'a');
    auto numbered = [&](int n) { return std::to_string(n) + line + "\n"; };
    log_line(numbered(1).c_str(), 0, 0);
    size_t size = opening().size() + numbered(1).size();
    set_log_limit_bytes(size);
    // Reaching the limit exactly is not past it; the check comes before each write.
    log_line(numbered(2).c_str(), 0, 0);
    EXPECT_EQ(text_of(log_name), opening() + numbered(1) + numbered(2));
    log_line(numbered(3).c_str(), 0, 0);
    EXPECT_EQ(text_of(log_name), numbered(3));
    set_log_limit_bytes(2 * numbered(1).size());
    log_line(numbered(4).c_str(), 0, 0);
    log_line(numbered(5).c_str(), 0, 0);
    EXPECT_EQ(text_of(log_name), numbered(3) + numbered(4) + numbered(5));
    log_line(numbered(6).c_str(), 0, 0);
    EXPECT_EQ(text_of(log_name), numbered(6));
    // Restarts truncate in place and never make a previous log.
    EXPECT_FALSE(std::filesystem::exists(dir.file("Pelmora.prv.log")));
}

TEST_F(Logger, ConcurrentWritersGiveWholeLines) {
    constexpr int kThreads = 6;
    constexpr int kLines = 300;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int n = 0; n < kLines; ++n)
                log_format("writer %d line %d %s\n", 0, n % 2, t, n,
                           std::string(n % 50, 'z').c_str());
        });
    for (std::thread& writer : writers) writer.join();

    std::istringstream lines(text_of(log_name).substr(opening().size()));
    // Group 1 is the optional header, 2 the writer, 3 the line number, and 4 the z padding that
    // varies write sizes from 0 to 49 bytes.
    const std::regex whole(R"((\[0\] \(\d\d:\d\d:\d\d, \d+\) )?writer (\d) line (\d+) (z*))");
    std::set<std::pair<int, int>> seen;
    std::string row;
    while (std::getline(lines, row)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(row, m, whole)) << row;
        int n = std::stoi(m[3]);
        EXPECT_EQ(m[1].matched, n % 2 == 1) << row;
        EXPECT_EQ(m[4].length(), n % 50) << row;
        // A unique (writer, line) pair for each row, together with a total of 6 × 300 = 1800,
        // shows that no line was lost, split or duplicated.
        EXPECT_TRUE(seen.insert({std::stoi(m[2]), n}).second) << row;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST(LogNames, PreviousLogName) {
    struct Case {
        const char* log;
        const char* previous;
    };
    // ".prv" goes before the last extension of the file name only; a dot in a folder name is
    // ignored, and a name without an extension gets ".prv" appended.
    constexpr Case cases[] = {
        {"/home/u/.config/Pelmora/Pelmora.log", "/home/u/.config/Pelmora/Pelmora.prv.log"},
        {"app.log", "app.prv.log"},
        {"/a.b/trace", "/a.b/trace.prv"},
        {"/x/archive.tar.log", "/x/archive.tar.prv.log"}};
    for (const Case& c : cases) EXPECT_EQ(previous_log_name(c.log), c.previous) << c.log;
}

}  // namespace
}  // namespace pelmora
