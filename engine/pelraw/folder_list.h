// The inputs of a folder run (-L): entry names relative to the chosen folder, in the order
// they are handled.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace pelraw {

constexpr int kMaxFolderDepth = 32;         // subfolder levels searched below the chosen folder
constexpr size_t kMaxTreeEntries = 500000;  // files and folders read in one run

// Every entry of the folder, files and subfolders alike, in name order; "." and ".." left
// out, and links that lead out of the folder (to a file or a folder alike). `folder` ends
// with '/'. An unreadable folder has no entries.
std::deque<std::string> list_folder(const std::string& folder);

// The files of the folder and of its subfolders (-Y), depth first: a folder's own files in
// name order, then each subfolder in name order with everything below it. Folders are never
// entries themselves. A link, to a folder or a file, is taken only when it leads inside the
// chosen folder; no folder is read twice (links and cycles), nor the `excluded` one (the
// output folder, "" for none) unless it is the chosen folder itself. Depth and entries are
// bounded, and said when reached (unless `quiet`).
std::deque<std::string> list_folder_tree(const std::string& folder, const std::string& excluded,
                                         bool quiet = false);

// The inputs a folder run over `folder` (with -Y: `subfolders`; -U: `output_folder`, "" for
// none) takes, as the run lists them, less the names the run writes itself, which it passes
// over without a trace. Says nothing: the run says what it finds.
size_t count_folder_run_inputs(std::string folder, bool subfolders,
                               const std::string& output_folder);

}  // namespace pelraw
