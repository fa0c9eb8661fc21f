// Where outputs go: beside each input, or under the folder given with -U.
#pragma once

#include <string>
#include <utility>

namespace pelraw {

constexpr int kPathSize = 2048;  // path buffers hold 2047 characters

// The run's choice of output place.
struct OutputPlacement {
    std::string folder;          // -U folder, kept with a trailing '/'; empty: beside inputs
    std::string directory_path;  // the folder of a -L run ("" otherwise)
    bool directory_mode = false;
};

// A descriptor closed with its owner.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }  // the caller's to close now
    void reset();

private:
    int fd_ = -1;
};

// The folder part of a path with its trailing slash; "" for a bare name.
std::string folder_of(const std::string& path);
// The part of a path after its last '/'.
std::string leaf_of(const std::string& path);

// Creates `folder` with its parents when missing and checks that files can be made in it,
// before any input is touched; adds the trailing '/'. False with errno set when it cannot
// (the caller names the folder as the user gave it).
bool prepare_output_folder(std::string& folder);

// The path an input's output names are made from: the input itself, or with -U the same
// name in the output folder, below it at the input's place under the folder of a -L run.
std::string output_place(const OutputPlacement& placement, const std::string& input);

// Opens the folder `output` is written in. Below the -U folder each level is made when
// missing and opened from the one above without following links, so that no name in that
// tree (a link to a folder elsewhere, say) takes outputs out of it. Without -U, the output's
// own folder as named. Invalid, with errno set, when it cannot.
OwnedFd open_output_folder(const OutputPlacement& placement, const std::string& output);

// True when `folder` holds an entry named `leaf`, whatever it is: a dangling link is an
// output of that name as much as a file.
bool entry_exists(int folder, const std::string& leaf);

}  // namespace pelraw
