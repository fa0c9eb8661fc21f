#include "engine/pelraw/folder_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "engine/report/messages.h"
#include "engine/base/name_order.h"

namespace pelraw {

namespace {

using FolderId = std::pair<dev_t, ino_t>;

struct FolderCloser {
    void operator()(DIR* folder) const { closedir(folder); }
};
using OpenFolder = std::unique_ptr<DIR, FolderCloser>;

bool is_dot_entry(const char* name) { return !std::strcmp(name, ".") || !std::strcmp(name, ".."); }

void sort_names(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end(), name_before);
}

bool starts_with(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// The path with every link resolved and a trailing '/'; "" when it cannot be resolved.
std::string real_folder(const std::string& path) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return "";
    std::string text = resolved;
    if (text.back() != '/') text += '/';
    return text;
}

enum class EntryKind { file, folder, linked_folder };

EntryKind entry_kind(int folder, const char* name) {
    struct stat info;
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::file;
    if (S_ISDIR(info.st_mode)) return EntryKind::folder;
    if (S_ISLNK(info.st_mode) && fstatat(folder, name, &info, 0) == 0 && S_ISDIR(info.st_mode))
        return EntryKind::linked_folder;
    return EntryKind::file;
}

struct Subfolder {
    std::string name;
    bool link;
};

class TreeWalk {
public:
    TreeWalk(const std::string& root, const std::string& excluded)
        : root_(root), real_root_(real_folder(root)) {
        // The output folder is left out, unless it is the chosen folder itself.
        std::string real = excluded.empty() ? std::string() : real_folder(excluded);
        struct stat info;
        if (real.empty() || real == real_root_ || stat(real.c_str(), &info) != 0) return;
        excluded_ = FolderId{info.st_dev, info.st_ino};
        real_excluded_ = real;
    }

    std::deque<std::string> run() {
        int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) walk(fd, "", 0);
        return std::move(inputs_);
    }

private:
    // Reads the folder open as `fd` (taken over), found at `relative` below the root.
    void walk(int fd, const std::string& relative, int depth) {
        struct stat info;
        if (fstat(fd, &info) != 0 || FolderId{info.st_dev, info.st_ino} == excluded_ ||
            !visited_.insert({info.st_dev, info.st_ino}).second) {
            close(fd);
            return;
        }
        OpenFolder folder(fdopendir(fd));
        if (!folder) {
            report(relative, errno);
            close(fd);
            return;
        }
        std::vector<std::string> files;
        std::vector<Subfolder> subfolders;
        while (dirent* entry = readdir(folder.get())) {
            if (is_dot_entry(entry->d_name)) continue;
            if (!count_entry()) break;
            EntryKind kind = entry_kind(dirfd(folder.get()), entry->d_name);
            if (kind == EntryKind::file)
                files.emplace_back(entry->d_name);
            else
                subfolders.push_back({entry->d_name, kind == EntryKind::linked_folder});
        }
        sort_names(files);
        for (const std::string& name : files) inputs_.push_back(relative + name);
        std::sort(subfolders.begin(), subfolders.end(), [](const Subfolder& a, const Subfolder& b) {
            return name_before(a.name, b.name);
        });
        for (const Subfolder& subfolder : subfolders)
            descend(dirfd(folder.get()), relative, subfolder, depth + 1);
    }

    void descend(int parent, const std::string& above, const Subfolder& subfolder, int depth) {
        if (entries_ > kMaxTreeEntries) return;
        std::string relative = above + subfolder.name + "/";
        if (depth > kMaxFolderDepth) {
            err_printf("%s%s: more than %d folders deep, not searched\n", root_.c_str(),
                       (above + subfolder.name).c_str(), kMaxFolderDepth);
            return;
        }
        int fd = -1;
        if (!subfolder.link) {
            fd = openat(parent, subfolder.name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } else {
            // A link is followed only to a folder inside the chosen one, and not into the output
            // folder.
            std::string target = real_folder(root_ + relative);
            if (real_root_.empty() || !starts_with(target, real_root_) ||
                (!real_excluded_.empty() && starts_with(target, real_excluded_)))
                return;
            fd = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        if (fd < 0) return report(relative, errno);
        walk(fd, relative, depth);
    }

    void report(const std::string& relative, int error) {
        std::string path = root_ + relative;
        if (path.size() > 1) path.pop_back();
        err_printf("%s: %s\n", path.c_str(), std::strerror(error));
    }

    bool count_entry() {
        if (++entries_ <= kMaxTreeEntries) return true;
        if (entries_ == kMaxTreeEntries + 1)
            err_printf("%s: more than %zu entries, the rest left out\n", root_.c_str(),
                       kMaxTreeEntries);
        return false;
    }

    std::string root_, real_root_;
    std::optional<FolderId> excluded_;  // the output folder: never searched
    std::string real_excluded_;
    std::set<FolderId> visited_;
    size_t entries_ = 0;
    std::deque<std::string> inputs_;
};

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

std::deque<std::string> list_folder_tree(const std::string& folder, const std::string& excluded) {
    return TreeWalk(folder, excluded).run();
}

}  // namespace pelraw
