// Outputs are written under a temporary name in their folder and renamed when complete. The
// temporary files of outputs being written are removed if the process is interrupted
// (SIGINT, SIGTERM), so an interrupted run leaves nothing behind.
#pragma once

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
    // (the temporary file is then removed).
    bool commit();
    void discard();

private:
    void release_slot();
    std::FILE* stream_ = nullptr;
    std::string target_, temporary_;
    int slot_ = -1;
};

}  // namespace pelraw
