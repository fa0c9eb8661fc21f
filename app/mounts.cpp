/*
 * Reads a mount table in the kernel's text format and picks the mount points that become roots of
 * the folder tree. read_mount_table returns the raw text, parse_mount_table splits it into lines
 * and whitespace-separated fields and unescapes the first three, and tree_roots filters, sorts and
 * deduplicates the folders. The functions share no state, so they can be called on any text, not
 * only the live table.
 */
#include "app/mounts.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace pelmora {

namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// "\ooo" (up to \377) is the byte of that octal value; any other backslash is itself.
std::string unescape(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // An escape needs a backslash and then three octal digits, the first of them 0 to 3, so
        // the value never passes 255; "\040" gives 0*64 + 4*8 + 0 = 32, a space. Any shorter or
        // other sequence is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && is_octal(field[i + 2]) && is_octal(field[i + 3])) {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0'));
            // Along with the loop's own ++i, this steps past the backslash and its three digits.
            i += 3;
            continue;
        }
        text += field[i];
    }
    return text;
}

// Runs of spaces or tabs separate the fields, and a blank line gives no fields. The views point
// into `line`, so its text must outlive them.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ' || line[at] == '\t') {
            ++at;
            continue;
        }
        const size_t end = line.find_first_of(" \t", at);
        const size_t stop = end == std::string_view::npos ? line.size() : end;
        fields.push_back(line.substr(at, stop - at));
        at = stop;
    }
    return fields;
}

bool holds_no_photos(const std::string& type) {
    constexpr const char* kMemoryOrImage[] = {"tmpfs", "devtmpfs", "ramfs", "squashfs", "autofs"};
    return std::find(std::begin(kMemoryOrImage), std::end(kMemoryOrImage), type) !=
           std::end(kMemoryOrImage);
}

}  // namespace

std::vector<MountEntry> parse_mount_table(std::string_view text) {
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line with no newline gives npos; substr then takes the rest of the text and all
        // of it is removed, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::vector<std::string_view> fields = fields_of(line);
        // Fields after the third, such as the mount options, are not read.
        if (fields.size() < 3) continue;
        entries.push_back({unescape(fields[0]), unescape(fields[1]), unescape(fields[2])});
    }
    return entries;
}

std::vector<std::string> tree_roots(const std::vector<MountEntry>& entries) {
    std::vector<std::string> roots;
    for (const MountEntry& entry : entries) {
        // An empty or relative mount point is never kept.
        if (entry.folder.empty() || entry.folder[0] != '/') continue;
        const bool kept = entry.folder == "/" || (!entry.source.empty() && entry.source[0] == '/' &&
                                                  !holds_no_photos(entry.type));
        if (kept) roots.push_back(entry.folder);
    }
    // After sorting, unique drops repeats, as when the same folder is mounted twice.
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    return roots;
}

std::string read_mount_table(const char* path) {
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened leaves the stream failed, and the iterators then give an empty
    // string.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace pelmora
