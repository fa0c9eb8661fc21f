#include "engine/base/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pelraw {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Makes every folder of `path` up to its last '/' that is missing, starting after the first
// `kept` characters (folders known to exist). An existing file in the way fails with ENOTDIR
// at the next step.
bool make_folders(const std::string& path, size_t kept) {
    for (size_t slash = path.find('/', kept > 0 ? kept : 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (mkdir(path.substr(0, slash).c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// The folder `part` in the open folder `parent`, made when missing; never through a link.
OwnedFd open_level(int parent, const std::string& part) {
    if (part == "..") {
        errno = EACCES;
        return OwnedFd();
    }
    if (mkdirat(parent, part.c_str(), 0777) != 0 && errno != EEXIST) return OwnedFd();
    return OwnedFd(openat(parent, part.c_str(), kFolderFlags | O_NOFOLLOW));
}

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void OwnedFd::reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string leaf_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool prepare_output_folder(std::string& folder) {
    if (folder.empty()) return true;
    if (folder.back() != '/') folder += '/';
    // The trailing '/' makes a file of that name fail as "Not a directory".
    return make_folders(folder, 0) && access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string output_place(const OutputPlacement& placement, const std::string& input) {
    if (placement.folder.empty()) return input;
    const std::string& chosen = placement.directory_path;
    if (placement.directory_mode && input.compare(0, chosen.size(), chosen) == 0)
        return placement.folder + input.substr(chosen.size());
    size_t slash = input.rfind('/');
    return placement.folder + (slash == std::string::npos ? input : input.substr(slash + 1));
}

OwnedFd open_output_folder(const OutputPlacement& placement, const std::string& output) {
    const std::string& top = placement.folder;
    if (top.empty() || output.compare(0, top.size(), top) != 0) {
        const std::string named = folder_of(output);
        return OwnedFd(open(named.empty() ? "." : named.c_str(), kFolderFlags));
    }
    OwnedFd folder(open(top.c_str(), kFolderFlags));  // the user's own choice, links and all
    size_t start = top.size();
    for (size_t slash = output.find('/', start); folder && slash != std::string::npos;
         start = slash + 1, slash = output.find('/', start)) {
        if (slash > start) folder = open_level(folder.get(), output.substr(start, slash - start));
    }
    return folder;
}

bool entry_exists(int folder, const std::string& leaf) {
    struct stat info;
    return fstatat(folder, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace pelraw
