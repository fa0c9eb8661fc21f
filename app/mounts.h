// Which mounted file systems become roots of the folder tree. Plain C++, no Qt: the mount
// table's text in, mount points out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

struct MountEntry {
    std::string source;  // a device path, or whatever names a virtual file system
    std::string folder;  // where it is mounted
    std::string type;
};

// The entries of a table in the kernel's format (/proc/self/mounts): one per line, fields
// separated by blanks, blanks and backslashes inside a field written as octal escapes ("\040"
// for a space). Lines of fewer than three fields are left out.
std::vector<MountEntry> parse_mount_table(std::string_view text);

// The folders worth a root of their own, sorted, each once. "/" always; the others only when
// mounted from a device path (or a share named "//server/share"), and neither in memory nor a
// read-only package image: the kernel's own file systems, services' helper mounts, memory
// file systems and the one image per installed snap hold no photos, and would crowd the tree.
// What they hold stays reachable under "/".
std::vector<std::string> tree_roots(const std::vector<MountEntry>& entries);

// The text of /proc/self/mounts (or of `path`); empty when it cannot be read.
std::string read_mount_table(const char* path = "/proc/self/mounts");

}  // namespace pelmora
