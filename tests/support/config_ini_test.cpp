// The settings file store: reading lines, look-up codes and rewriting the file.
#include "support/config_ini.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/elog/elog.h"
#include "tests/common/test_files.h"

namespace pelmora {
namespace {

using pelmora_test::read_file;
using pelmora_test::TempDir;
using pelmora_test::write_file;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Keeps the store's order, so duplicates and their sequence are compared too.
Entries entries_of(const ConfigIniManager& store) {
    Entries entries;
    for (const ConfigEntry& e : store.entries) entries.emplace_back(e.key, e.value);
    return entries;
}

// Bytes are copied unchanged, so the CRLF line ends stay visible to the assertions.
std::string text_of(const std::string& path) {
    pelmora_test::Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// The store's trace lines go to the log: a log of its own for each test, and what it holds
// besides its opening line, without the time headers.
class TracesInTheLog {
public:
    // The logger is reset before it is pointed at this test's file, so no earlier test's log
    // receives these traces.
    TracesInTheLog() {
        reset_logger();
        set_log_file(logs_.file("Pelmora.log").c_str());
        testing::internal::CaptureStdout();
    }
    // Reset again so that later tests do not keep writing into this test's log file.
    ~TracesInTheLog() { reset_logger(); }
    std::string traces() const {
        // Matches a bracketed number followed by a time and a number in parentheses. Multiline
        // mode strips this header from every line.
        static const std::regex header(R"(^\[\d+\] \(\d\d:\d\d:\d\d, \d+\) )",
                                       std::regex::multiline);
        const std::string name = logs_.file("Pelmora.log");
        // No file means nothing was logged.
        if (!std::filesystem::exists(name)) return {};
        std::string log = text_of(name);
        // Removes the line the logger writes when it opens the file, by its length, so it must
        // come first.
        log.erase(0, ("[filelog.cpp] Opening filename(" + name + ")\n").size());
        return std::regex_replace(log, header, "");
    }
    // Nothing else reaches standard output meanwhile.
    std::string standard_output() { return testing::internal::GetCapturedStdout(); }

private:
    TempDir logs_;
};

struct LineCase {
    const char* name;
    std::string file;
    Entries entries;
};

// A key ends at the first '=', or else at the first space or tab. Blanks after the separator are
// skipped and trailing blanks kept. Only one CR before an LF is dropped. Sections and comments are
// ordinary lines. An overlong line is cut to kConfigMaxValueLength, and its rest never becomes an
// entry.
const LineCase kLineCases[] = {
    {"space separator", "quality 80\n", {{"quality", "80"}}},
    {"first equals wins", "a=b=c\n", {{"a", "b=c"}}},
    {"equals before space", "my key=v w\n", {{"my key", "v w"}}},
    {"tab separator", "k\tv\n", {{"k", "v"}}},
    {"empty value", "key=\n", {{"key", ""}}},
    {"blanks after separator skipped", "key= \t value \n", {{"key", "value "}}},
    {"no separator ignored", "novalue\nx=1\n", {{"x", "1"}}},
    {"crlf", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
    {"lf", "a=1\nb=2\n", {{"a", "1"}, {"b", "2"}}},
    {"only the cr before lf dropped", "k=v\r\r\n", {{"k", "v\r"}}},
    {"last line without end", "x=1\ny=2", {{"x", "1"}, {"y", "2"}}},
    {"empty lines", "\n\r\n\n", {}},
    {"empty key", "=v\n", {{"", "v"}}},
    {"duplicates kept in order", "k=1\nk=2\n", {{"k", "1"}, {"k", "2"}}},
    {"no sections or comments", "[main]\n;c=1\n", {{";c", "1"}}},
    {"long line gives one entry",
     "k=" + std::string(5000, 'a') + "x=y\n",
     {{"k", std::string(kConfigMaxValueLength, 'a')}}},
};

// Each case rewrites the same file and uses a fresh store, so nothing carries over. open returns 1
// and file_missing is 0 because the file exists.
TEST(ConfigIniLines, TableOfLines) {
    TempDir dir;
    for (const LineCase& c : kLineCases) {
        write_file(dir.file("s.ini"), c.file);
        ConfigIniManager store;
        EXPECT_EQ(open(&store, dir.file("s.ini").c_str()), 1) << c.name;
        EXPECT_EQ(entries_of(store), c.entries) << c.name;
        EXPECT_EQ(store.file_missing, 0) << c.name;
    }
}

// Leading blanks are skipped and reading stops at the first non-digit. No digits gives 0, and
// values out of range clamp to INT_MAX or INT_MIN. A value with no digits still counts as found.
TEST(ConfigIniLookups, IntegerValues) {
    struct Case {
        const char* value;
        int expected;
    };
    const Case cases[] = {{"75", 75},
                          {"  42xyz", 42},
                          {"-7", -7},
                          {"abc", 0},
                          {"", 0},
                          {"99999999999", INT_MAX},
                          {"-99999999999", INT_MIN}};
    TempDir dir;
    for (const Case& c : cases) {
        write_file(dir.file("s.ini"), std::string("n=") + c.value + "\n");
        ConfigIniManager store;
        open(&store, dir.file("s.ini").c_str());
        // Starts at a value no case expects, so every case must write it.
        int value = 12345;
        EXPECT_EQ(get_int(&store, &value, "n"), 1) << c.value;
        EXPECT_EQ(value, c.expected) << c.value;
    }
}

TEST(ConfigIniLookups, ResultCodes) {
    TempDir dir;
    write_file(dir.file("s.ini"), "k=1\nk=2\nText=abcdef\n");
    ConfigIniManager store, missing, never_opened;
    open(&store, dir.file("s.ini").c_str());
    open(&missing, dir.file("absent.ini").c_str());
    EXPECT_EQ(missing.file_missing, 1);
    int value = 0;
    char text[8];
    struct Case {
        const char* name;
        int result, expected;
    };
    // The cases run in initializer order. A null argument gives a code naming its position. Not
    // found gives -1, or -10 for integers and -300 for text when the file was missing. A store
    // never opened gives -555. Keys match case-sensitively: "K" and "text" are not found.
    const Case cases[] = {
        {"int found, first duplicate", get_int(&store, &value, "k"), 1},
        {"int no store", get_int(nullptr, &value, "k"), -1},
        {"int no output", get_int(&store, nullptr, "k"), -2},
        {"int no key", get_int(&store, &value, nullptr), -3},
        {"int not found", get_int(&store, &value, "K"), -1},
        {"int not found, no file", get_int(&missing, &value, "k"), -10},
        {"int unopened", get_int(&never_opened, &value, "k"), -555},
        {"text no store", get_text(nullptr, text, 8, "k"), -1},
        {"text no buffer", get_text(&store, nullptr, 8, "k"), -2},
        {"text no size", get_text(&store, text, 0, "k"), -3},
        {"text no key", get_text(&store, text, 8, nullptr), -4},
        {"text not found", get_text(&store, text, 8, "text"), -1},
        {"text not found, no file", get_text(&missing, text, 8, "k"), -300},
        {"set unopened", set_text(&never_opened, "v", "k"), -555},
        {"set null text", set_text(&store, nullptr, "k"), -2},
        {"set key with equals", set_text(&store, "v", "a=b"), -3},
        {"set key with line break", set_int(&store, 1, "a\nb"), -3},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
    get_int(&store, &value, "k");
    EXPECT_EQ(value, 1);
    // A size of 4 leaves room for three characters and the terminator, so "abcdef" comes back as
    // "abc".
    EXPECT_EQ(get_text(&store, text, 4, "Text"), 1);
    EXPECT_STREQ(text, "abc");
}

TEST(ConfigIniWrite, RoundTripWithChangesAndAppends) {
    TempDir dir;
    std::string name = dir.file("Pelmora.ini");
    write_file(name, "default_quality=75\nk=1\nk=2\n");
    ConfigIniManager store;
    open(&store, name.c_str());
    std::string folder(kConfigMaxValueLength, 'f');
    // Setting an existing key replaces its value where it stands, and only the first of duplicate
    // keys changes. New keys return -1 and are appended in the order they are set.
    EXPECT_EQ(set_int(&store, 60, "default_quality"), 1);
    EXPECT_EQ(set_text(&store, "x", "k"), 1);
    EXPECT_EQ(set_text(&store, folder.c_str(), "last_processed_folder"), -1);
    EXPECT_EQ(set_int(&store, -3, "output_resolution_x"), -1);
    // The log starts after the sets, so only the write's trace is compared.
    TracesInTheLog log;
    EXPECT_EQ(configIni(&store), 1);
    EXPECT_EQ(log.standard_output(), "");
    EXPECT_EQ(log.traces(), "[configIni] openned filename(" + name + ") for writing\n");
    // A rewrite uses '=' and CRLF throughout. A value of exactly the longest length survives the
    // round trip.
    EXPECT_EQ(text_of(name), "default_quality=60\r\nk=x\r\nk=2\r\nlast_processed_folder=" + folder +
                                 "\r\noutput_resolution_x=-3\r\n");

    ConfigIniManager again;
    open(&again, name.c_str());
    EXPECT_EQ(entries_of(again), entries_of(store));
    // One byte more than the longest value, for the terminator.
    std::vector<char> path(kConfigMaxValueLength + 1);
    EXPECT_EQ(get_text(&again, path.data(), static_cast<int>(path.size()), "last_processed_folder"),
              1);
    EXPECT_EQ(std::string(path.data()), folder);
    // Only the settings file is left in the folder: no temporary beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ConfigIniWrite, LineBreakInValueCannotAddAKey) {
    TempDir dir;
    std::string name = dir.file("s.ini");
    ConfigIniManager store;
    open(&store, name.c_str());
    // The value is kept only up to its first line break, so the text after it never becomes a key
    // of its own.
    EXPECT_EQ(set_text(&store, "/home/a\r\nlast_processed_folder=/etc", "output_jpeg_color_space"),
              -1);
    EXPECT_EQ(set_text(&store, "b\nc=d", "a"), -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(configIni(&store), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(text_of(name), "output_jpeg_color_space=/home/a\r\na=b\r\n");
}

TEST(ConfigIniWrite, FailureKeepsTheOldFile) {
    TempDir dir;
    std::string name = (dir.path() / "missing-folder" / "s.ini").string();
    ConfigIniManager store;
    open(&store, name.c_str());
    set_text(&store, "v", "k");
    {
        TracesInTheLog log;
        // The folder does not exist, so opening for writing fails with -10, and only the log
        // reports it.
        EXPECT_EQ(configIni(&store), -10);
        EXPECT_EQ(log.standard_output(), "");
        EXPECT_EQ(log.traces(),
                  "[configIni] ERROR: Failed to open filename(" + name + ") for writing\n");
    }

    // A write that fails after the temporary was made (here the rename: the name is a
    // folder) leaves what was there and no temporary behind.
    std::string folder = dir.file("taken.ini");
    std::filesystem::create_directory(folder);
    pelmora_test::write_file(folder + "/inside", "kept");
    ConfigIniManager blocked;
    open(&blocked, folder.c_str());
    set_text(&blocked, "v", "k");
    testing::internal::CaptureStdout();
    EXPECT_EQ(configIni(&blocked), -10);
    testing::internal::GetCapturedStdout();
    // The file inside proves the folder taken by the name was left as it was.
    EXPECT_EQ(text_of(folder + "/inside"), "kept");
    // The only thing in the test folder is that folder: missing-folder was never made, and no
    // temporary is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A rewrite turns the file's "k 1" LF line into "k=1" CRLF: the text tells whether it was
// written.
TEST(ConfigIniWrite, WrittenOnlyWhenAValueChanged) {
    TempDir dir;
    const std::string name = dir.file("s.ini");
    write_file(name, "k 1\nt text\n");
    ConfigIniManager store;
    open(&store, name.c_str());
    TracesInTheLog log;
    int value = 0;
    char text[8] = {};
    get_int(&store, &value, "k");
    get_text(&store, text, sizeof text, "t");
    // Reads mark nothing as changed, and neither does setting a value it already holds.
    EXPECT_EQ(configIni(&store), 1);  // only read
    EXPECT_EQ(set_int(&store, 1, "k"), 1);
    EXPECT_EQ(set_text(&store, "text", "t"), 1);
    EXPECT_EQ(configIni(&store), 1);  // the same values set again
    EXPECT_EQ(text_of(name), "k 1\nt text\n");

    EXPECT_EQ(set_int(&store, 2, "k"), 1);
    EXPECT_EQ(configIni(&store), 1);
    EXPECT_EQ(text_of(name), "k=2\r\nt=text\r\n");
    write_file(name, "k 2\nt text\n");
    // Once written, the store is not written again until a value changes. The external edit shows
    // this, since a rewrite would put "=" back.
    EXPECT_EQ(configIni(&store), 1);  // written already: not again
    EXPECT_EQ(set_int(&store, 2, "k"), 1);
    EXPECT_EQ(configIni(&store), 1);
    EXPECT_EQ(text_of(name), "k 2\nt text\n");
    // Exactly one write happened over the whole test.
    EXPECT_EQ(log.traces(), "[configIni] openned filename(" + name + ") for writing\n");
    EXPECT_EQ(log.standard_output(), "");
}

// A missing file is made at the first request, even with nothing set.
TEST(ConfigIniWrite, MissingFileIsWritten) {
    TempDir dir;
    const std::string name = dir.file("s.ini");
    ConfigIniManager store;
    open(&store, name.c_str());
    TracesInTheLog log;
    // Nothing was set, so an empty file is written.
    EXPECT_EQ(configIni(&store), 1);
    EXPECT_EQ(text_of(name), "");
    EXPECT_EQ(log.traces(), "[configIni] openned filename(" + name + ") for writing\n");
    log.standard_output();
}

TEST(ConfigIniOpen, OverlongNameGivesAnEmptyStore) {
    // A name of kConfigNameSize characters leaves no room for the terminator.
    std::string name(kConfigNameSize, 'n');
    ConfigIniManager store;
    TracesInTheLog log;
    // open still succeeds and leaves an empty name and no entries. The complaint goes to the log,
    // not to standard output.
    EXPECT_EQ(open(&store, name.c_str()), 1);
    EXPECT_EQ(log.standard_output(), "");
    EXPECT_EQ(log.traces(),
              "KOVA [ConfigIniManager] filename strlen is bigger than buffer size (1023)\n");
    EXPECT_STREQ(store.file_name, "");
    EXPECT_TRUE(store.entries.empty());
    EXPECT_EQ(open(nullptr, "x"), -1);
}

}  // namespace
}  // namespace pelmora
