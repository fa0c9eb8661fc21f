/*
 * Appends lines to one log file shared by the whole process, under a single mutex. The file is
 * opened on the first log_line. The previous run's file is first renamed with ".prv" before the
 * extension, and the limit falls back to the default when none was set. Before each write the size
 * is checked, and a file past its limit is emptied and reused. set_log_file and
 * set_log_limit_bytes take effect only when called before that first write.
 */
#include "support/elog/elog.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "support/settings_folder.h"

namespace pelmora {
namespace {

constexpr uint64_t kMegabyte = 1048576;
constexpr const char* kDefaultLogName = "app.log";  // in the settings folder
constexpr int kMaxFormattedLength = 1 << 20;

struct Logger {
    std::mutex log_lock;
    char log_file_name[kLogPathSize] = {};
    std::FILE* log_stream = nullptr;
    bool first_use = true;
    uint64_t bytes_written = 0;
    // set_log_limit_bytes called before first use keeps its value, because the default is filled
    // in only while this is 0.
    uint64_t limit_bytes = 0;  // 0 until first use
    // While set, log_line writes nothing and returns 0.
    std::atomic<bool> another_instance{false};
    std::chrono::steady_clock::time_point start_counter = std::chrono::steady_clock::now();
};

Logger& logger() {
    static Logger instance;
    return instance;
}

void copy_path(char (&target)[kLogPathSize], const char* source) {
    std::snprintf(target, sizeof target, "%s", source);
}

void open_new_log(Logger& log) {
    if (log.log_file_name[0] == 0)
        copy_path(log.log_file_name, (settings_folder() + kDefaultLogName).c_str());
    std::error_code ignored;
    if (std::filesystem::exists(log.log_file_name, ignored))
        std::filesystem::rename(log.log_file_name, previous_log_name(log.log_file_name), ignored);
    log.log_stream = std::fopen(log.log_file_name, "wb");
    // first_use is cleared even when fopen fails, so later calls return -1 without retrying until
    // set_log_file or reset_logger.
    log.first_use = false;
    if (!log.log_stream) return;
    int length =
        std::fprintf(log.log_stream, "[filelog.cpp] Opening filename(%s)\n", log.log_file_name);
    // The opening line counts toward the size limit.
    if (length > 0) log.bytes_written = static_cast<uint64_t>(length);
}

// The file is emptied and logging goes on in it; the check comes before each write.
void restart_when_full(Logger& log) {
    // The check runs before a write, so a file can exceed the limit by up to one record. Before
    // the first open the stream is null and this returns at once.
    if (!log.log_stream || log.bytes_written <= log.limit_bytes) return;
    std::fclose(log.log_stream);
    log.log_stream = std::fopen(log.log_file_name, "wb");
    log.bytes_written = 0;
}

void write_record(Logger& log, const std::string& header, const char* text) {
    size_t length = std::strlen(text);
    std::fwrite(header.data(), 1, header.size(), log.log_stream);
    std::fwrite(text, 1, length, log.log_stream);
    log.bytes_written += header.size() + length;
    // Flushing after each record keeps the file complete up to the last line if the process stops.
    std::fflush(log.log_stream);
}

std::string header_now(int number, const Logger& log) {
    auto elapsed = std::chrono::steady_clock::now() - log.start_counter;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Number 3 at 14:05:09, 1234 ms after start, gives "[3] (14:05:09, 1234) ".
    return format_log_header(number, local, static_cast<unsigned long>(ms));
}

}  // namespace

int set_log_file(const char* path) {
    if (!path) return -1;
    Logger& log = logger();
    std::lock_guard<std::mutex> guard(log.log_lock);
    // The path can no longer change once the file is open.
    if (log.log_stream) return kLogAlreadyOpen;
    copy_path(log.log_file_name, path);
    log.first_use = true;
    return 1;
}

int log_line(const char* text, int number, int with_header) {
    if (!text) return -1;
    Logger& log = logger();
    if (log.another_instance) return 0;
    std::lock_guard<std::mutex> guard(log.log_lock);
    restart_when_full(log);
    if (log.first_use) {
        if (log.limit_bytes == 0) log.limit_bytes = kLogDefaultMegabytes * kMegabyte;
        open_new_log(log);
    }
    if (!log.log_stream) return -1;
    // Only the low byte of with_header is tested; log_format passes 0 or 1.
    std::string header = (with_header & 0xFF) ? header_now(number, log) : std::string();
    write_record(log, header, text);
    return 1;
}

int log_format(const char* format, int number, int with_header, ...) {
    if (!format) return -1;
    std::va_list arguments;
    va_start(arguments, with_header);
    std::va_list measure;
    // The arguments are copied because the sizing pass consumes its list and the real format needs
    // them again.
    va_copy(measure, arguments);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // Formatting errors and texts over 1 MiB are refused before any buffer is allocated.
    if (length < 0 || length > kMaxFormattedLength) {
        va_end(arguments);
        return -1;
    }
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    return log_line(text.data(), number, with_header ? 1 : 0);
}

void set_another_instance(bool another) { logger().another_instance = another; }

std::string previous_log_name(const std::string& log_name) {
    std::filesystem::path path(log_name);
    std::filesystem::path previous = path;
    // "logs/app.log" becomes "logs/app.prv.log", and a name without an extension just gets ".prv".
    previous.replace_filename(path.stem().string() + ".prv" + path.extension().string());
    return previous.string();
}

std::string format_log_header(int number, const std::tm& local_time, unsigned long milliseconds) {
    char text[96];
    std::snprintf(text, sizeof text, "[%d] (%02d:%02d:%02d, %lu) ", number, local_time.tm_hour,
                  local_time.tm_min, local_time.tm_sec, milliseconds);
    return text;
}

void set_log_limit_bytes(uint64_t limit) {
    Logger& log = logger();
    std::lock_guard<std::mutex> guard(log.log_lock);
    log.limit_bytes = limit;
}

// Returns the logger to its state before first use, so the next log_line opens the default file
// again.
void reset_logger() {
    Logger& log = logger();
    std::lock_guard<std::mutex> guard(log.log_lock);
    if (log.log_stream) std::fclose(log.log_stream);
    log.log_stream = nullptr;
    log.log_file_name[0] = 0;
    log.first_use = true;
    log.bytes_written = 0;
    log.limit_bytes = 0;
    log.another_instance = false;
}

}  // namespace pelmora
