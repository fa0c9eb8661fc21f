#include "engine/pelraw/folder_list.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/name_order.h"

namespace pelraw {

namespace {

struct FolderCloser {
    void operator()(DIR* folder) const { closedir(folder); }
};
using OpenFolder = std::unique_ptr<DIR, FolderCloser>;

bool is_dot_entry(const char* name) { return !std::strcmp(name, ".") || !std::strcmp(name, ".."); }

void sort_names(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end(), name_before);
}

}  // namespace

std::deque<std::string> list_folder(const std::string& folder) {
    std::vector<std::string> names;
    if (OpenFolder open_folder{opendir(folder.c_str())}) {
        while (dirent* entry = readdir(open_folder.get()))
            if (!is_dot_entry(entry->d_name)) names.emplace_back(entry->d_name);
    }
    sort_names(names);
    return std::deque<std::string>(names.begin(), names.end());
}

}  // namespace pelraw
