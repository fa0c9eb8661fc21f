// The process-wide diagnostic log: one call from any thread writes one whole record.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace pelmora {

constexpr int kLogPathSize = 1024;  // 1023 characters and the terminator
constexpr int kLogAlreadyOpen = -10;
constexpr int kLogDefaultMegabytes = 25;

// Chooses the log file: 1, -1 for null, kLogAlreadyOpen (nothing changed) once it is open.
// Without it, the first line goes to app.log in the settings folder.
int set_log_file(const char* path);

// 1 written, 0 logging disabled (another instance runs), -1 null text or no file.
// The header "[number] (HH:MM:SS, ms) " is written when the low byte of with_header is set.
int log_line(const char* text, int number, int with_header);

// log_line with the text formatted printf-style from the remaining arguments.
int log_format(const char* format, int number, int with_header, ...)
    __attribute__((format(printf, 1, 4)));

// Set when another instance of the application runs: the logger then writes nothing at all.
void set_another_instance(bool another);

// The previous run's log: the log's name with ".prv" before its extension, same folder.
std::string previous_log_name(const std::string& log_name);

// "[number] (HH:MM:SS, ms) " for the given local time.
std::string format_log_header(int number, const std::tm& local_time, unsigned long milliseconds);

// Test hooks: a size limit in bytes instead of the default 25 MB, and a fresh process's state
// (file closed, first use pending, default limit, logging enabled).
void set_log_limit_bytes(uint64_t limit);
void reset_logger();

}  // namespace pelmora
