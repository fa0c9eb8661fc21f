// Outputs are written under a temporary name in their folder and renamed when complete. The
// temporary files of outputs being written are removed if the process is interrupted
// (SIGINT, SIGTERM, SIGHUP), so an interrupted run leaves nothing behind, on any number of
// threads.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "engine/base/output_folder.h"

namespace pelraw {

// What a commit may do to an existing entry of the output's name.
enum class Existing {
    keep,     // nothing was there, or the question kept it: never replaced
    replace,  // the overwrite question allowed replacing it
};

// True for the name of a temporary file (".pelraw-" and six letters or digits): one that a
// run killed outright (SIGKILL, a power cut) left, or that another run is writing now.
bool is_partial_file_name(const char* leaf);

class PartialFile {
public:
    PartialFile() = default;
    ~PartialFile();  // discards an uncommitted file
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Creates the temporary file in the open folder `folder` for the output `leaf` there;
    // false with errno set when it cannot. The file is new (never an existing file or link)
    // and has the mode a plain create gives.
    bool open(int folder, const std::string& leaf);
    // The same in the folder `target` names.
    bool open(const std::string& target);
    std::FILE* stream() const { return stream_; }
    // Closes the stream and renames the file to the target; false with errno set on failure
    // (the temporary file is then removed): EEXIST when the target exists and `existing` is
    // keep. A write that failed before fails the commit with the reason the system gave.
    bool commit(Existing existing);
    void discard();

private:
    static ssize_t write_out(void* cookie, const char* data, size_t size);
    static int close_out(void* cookie);
    bool create();
    void release_slot();
    std::FILE* stream_ = nullptr;
    OwnedFd folder_;
    std::string target_, temporary_;
    struct Slot* slot_ = nullptr;
    int fd_ = -1;
    int write_error_ = 0;  // errno of the first failed write or close
};

}  // namespace pelraw
