#include "engine/output_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/messages.h"
#include "engine/state.h"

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

bool prepare_output_folder() {
    std::string& folder = state.call.output_folder;
    if (folder.empty()) return true;
    std::string given = folder;
    if (folder.back() != '/') folder += '/';
    // The trailing '/' makes a file of that name fail as "Not a directory".
    if (!make_folders(folder, 0) || access(folder.c_str(), W_OK | X_OK) != 0) {
        err_printf("Cannot save to %s: %s\n", given.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

std::string output_place(const std::string& input) {
    const CallSettings& call = state.call;
    if (call.output_folder.empty()) return input;
    size_t chosen = std::strlen(call.directory_path);
    if (call.directory_mode && input.compare(0, chosen, call.directory_path) == 0)
        return call.output_folder + input.substr(chosen);
    size_t slash = input.rfind('/');
    return call.output_folder + (slash == std::string::npos ? input : input.substr(slash + 1));
}

bool make_output_subfolders(const std::string& output) {
    const std::string& folder = state.call.output_folder;
    if (folder.empty() || output.compare(0, folder.size(), folder) != 0) return true;
    return make_folders(output, folder.size());
}

}  // namespace pelraw
