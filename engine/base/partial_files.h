// Outputs are written under a temporary name in their folder and renamed when complete. The
// temporary files of outputs being written are removed if the process is interrupted
// (SIGINT, SIGTERM, SIGHUP), so an interrupted run leaves nothing behind.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace pelraw {

// The folder part of a path with its trailing slash; "" for a bare name.
std::string folder_of(const std::string& path);

class PartialFile {
public:
    PartialFile() = default;
    ~PartialFile();  // discards an uncommitted file
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Creates the temporary file beside `target`; false with errno set when it cannot.
    bool open(const std::string& target);
    std::FILE* stream() const { return stream_; }
    // Closes the stream and renames the file to the target; false with errno set on failure
    // (the temporary file is then removed). A write that failed before fails the commit with
    // the reason the system gave for it.
    bool commit();
    void discard();

private:
    static ssize_t write_out(void* cookie, const char* data, size_t size);
    static int close_out(void* cookie);
    void release_slot();
    std::FILE* stream_ = nullptr;
    std::string target_, temporary_;
    int slot_ = -1;
    int fd_ = -1;
    int write_error_ = 0;  // errno of the first failed write or close
};

}  // namespace pelraw
