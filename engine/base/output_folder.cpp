#include "engine/base/output_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pelraw {

namespace {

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

}  // namespace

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

bool make_output_subfolders(const OutputPlacement& placement, const std::string& output) {
    const std::string& folder = placement.folder;
    if (folder.empty() || output.compare(0, folder.size(), folder) != 0) return true;
    return make_folders(output, folder.size());
}

}  // namespace pelraw
