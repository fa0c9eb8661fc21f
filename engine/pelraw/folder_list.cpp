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

#include "engine/base/name_order.h"
#include "engine/base/output_folder.h"
#include "engine/report/messages.h"
#include "engine/resize/variants.h"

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

// The path with every link resolved; "" when it cannot be resolved.
std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kMaxParents = 4096;  // folders above a linked one, up to the system's root

std::optional<FolderId> folder_id(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) return std::nullopt;
    return FolderId{info.st_dev, info.st_ino};
}

enum class EntryKind { file, folder, linked_folder, linked_file };

EntryKind entry_kind(int folder, const char* name) {
    struct stat info;
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::file;
    if (S_ISDIR(info.st_mode)) return EntryKind::folder;
    if (!S_ISLNK(info.st_mode)) return EntryKind::file;
    if (fstatat(folder, name, &info, 0) == 0 && S_ISDIR(info.st_mode))
        return EntryKind::linked_folder;
    return EntryKind::linked_file;
}

struct Subfolder {
    std::string name;
    bool link;
};

// Links lead into the chosen folder only, never into the output folder: a link to a folder
// is judged on the folder it opened, a link to a file on the folder holding its target, both
// by the descriptors of their parents up to the chosen folder.
class TreeWalk {
public:
    TreeWalk(const std::string& root, const std::string& excluded, bool quiet = false)
        : root_(root), quiet_(quiet) {
        root_fd_ = OwnedFd(open(root.c_str(), kFolderFlags));
        if (root_fd_) root_id_ = folder_id(root_fd_.get());
        if (excluded.empty()) return;
        // The output folder is left out, unless it is the chosen folder itself.
        OwnedFd fd(open(excluded.c_str(), kFolderFlags));
        std::optional<FolderId> id = fd ? folder_id(fd.get()) : std::nullopt;
        if (id != root_id_) excluded_ = id;
    }

    std::deque<std::string> run() {
        if (root_id_) walk(std::move(root_fd_), "", 0);
        return std::move(inputs_);
    }

    // The chosen folder's own entries, folders among them, in name order.
    std::deque<std::string> run_flat() {
        std::vector<std::string> names;
        if (!root_id_) return {};
        OpenFolder folder(fdopendir(root_fd_.get()));
        if (!folder) return {};
        root_fd_.release();  // the folder's now
        while (dirent* entry = readdir(folder.get())) {
            if (is_dot_entry(entry->d_name)) continue;
            const int fd = dirfd(folder.get());
            EntryKind kind = entry_kind(fd, entry->d_name);
            if (kind == EntryKind::linked_folder) {
                OwnedFd linked(openat(fd, entry->d_name, kFolderFlags));
                if (linked && !inside(linked.get())) continue;
            } else if (kind == EntryKind::linked_file && !file_inside("", entry->d_name)) {
                continue;
            }
            names.emplace_back(entry->d_name);
        }
        sort_names(names);
        return std::deque<std::string>(names.begin(), names.end());
    }

private:
    // True when the folder open as `fd` lies inside the chosen folder and outside the
    // excluded one: going up from it by "..", the chosen folder comes first.
    bool inside(int fd) const {
        OwnedFd current(fcntl(fd, F_DUPFD_CLOEXEC, 0));
        std::optional<FolderId> id = current ? folder_id(current.get()) : std::nullopt;
        for (int level = 0; id && level < kMaxParents; level++) {
            if (id == excluded_) return false;
            if (id == root_id_) return true;
            OwnedFd parent(openat(current.get(), "..", kFolderFlags));
            std::optional<FolderId> parent_id = parent ? folder_id(parent.get()) : std::nullopt;
            if (parent_id == id) return false;  // the system's root
            current = std::move(parent);
            id = parent_id;
        }
        return false;
    }

    // A link to a file, at `relative` below the chosen folder: judged by its target's folder.
    bool file_inside(const std::string& relative, const char* name) const {
        const std::string target = real_path(root_ + relative + name);
        if (target.empty()) return true;  // dangling: an input that says it cannot be opened
        const size_t slash = target.rfind('/');
        OwnedFd folder(open(slash == 0 ? "/" : target.substr(0, slash).c_str(), kFolderFlags));
        return folder && inside(folder.get());
    }

    // Reads the folder open as `fd`, found at `relative` below the root.
    void walk(OwnedFd fd, const std::string& relative, int depth) {
        std::optional<FolderId> id = folder_id(fd.get());
        if (!id || id == excluded_ || !visited_.insert(*id).second) return;
        OpenFolder folder(fdopendir(fd.get()));
        if (!folder) return report(relative, errno);
        const int folder_fd = fd.release();  // the folder's now
        std::vector<std::string> files;
        std::vector<Subfolder> subfolders;
        while (dirent* entry = readdir(folder.get())) {
            if (is_dot_entry(entry->d_name)) continue;
            if (!count_entry()) break;
            EntryKind kind = entry_kind(folder_fd, entry->d_name);
            if (kind == EntryKind::file ||
                (kind == EntryKind::linked_file && file_inside(relative, entry->d_name)))
                files.emplace_back(entry->d_name);
            else if (kind == EntryKind::folder || kind == EntryKind::linked_folder)
                subfolders.push_back({entry->d_name, kind == EntryKind::linked_folder});
        }
        sort_names(files);
        for (const std::string& name : files) inputs_.push_back(relative + name);
        std::sort(subfolders.begin(), subfolders.end(), [](const Subfolder& a, const Subfolder& b) {
            return name_before(a.name, b.name);
        });
        for (const Subfolder& subfolder : subfolders)
            descend(folder_fd, relative, subfolder, depth + 1);
    }
    void descend(int parent, const std::string& above, const Subfolder& subfolder, int depth) {
        if (entries_ > kMaxTreeEntries) return;
        std::string relative = above + subfolder.name + "/";
        if (depth > kMaxFolderDepth) {
            if (!quiet_)
                err_printf("%s%s: more than %d folders deep, not searched\n", root_.c_str(),
                           (above + subfolder.name).c_str(), kMaxFolderDepth);
            return;
        }
        // A link is followed where it leads now, and that very folder is judged and read.
        OwnedFd fd(openat(parent, subfolder.name.c_str(),
                          kFolderFlags | (subfolder.link ? 0 : O_NOFOLLOW)));
        if (fd && subfolder.link && !inside(fd.get())) return;
        if (!fd) return report(relative, errno);
        walk(std::move(fd), relative, depth);
    }

    void report(const std::string& relative, int error) {
        std::string path = root_ + relative;
        if (path.size() > 1) path.pop_back();
        if (!quiet_) err_printf("%s: %s\n", path.c_str(), std::strerror(error));
    }

    bool count_entry() {
        if (++entries_ <= kMaxTreeEntries) return true;
        if (entries_ == kMaxTreeEntries + 1 && !quiet_)
            err_printf("%s: more than %zu entries, the rest left out\n", root_.c_str(),
                       kMaxTreeEntries);
        return false;
    }

    std::string root_;
    bool quiet_;
    OwnedFd root_fd_;
    std::optional<FolderId> root_id_;
    std::optional<FolderId> excluded_;  // the output folder: never searched
    std::set<FolderId> visited_;
    size_t entries_ = 0;
    std::deque<std::string> inputs_;
};

}  // namespace

std::deque<std::string> list_folder(const std::string& folder) {
    return TreeWalk(folder, "").run_flat();
}

std::deque<std::string> list_folder_tree(const std::string& folder, const std::string& excluded,
                                         bool quiet) {
    return TreeWalk(folder, excluded, quiet).run();
}

size_t count_folder_run_inputs(std::string folder, bool subfolders,
                               const std::string& output_folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    const std::deque<std::string> entries =
        subfolders ? list_folder_tree(folder, output_folder, true) : list_folder(folder);
    return std::count_if(entries.begin(), entries.end(), [&](const std::string& entry) {
        return !is_generated_name((folder + entry).c_str());
    });
}

}  // namespace pelraw
