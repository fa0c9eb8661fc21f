// The inputs of a folder run (-L): entry names relative to the chosen folder, in the order
// they are handled.
#pragma once

#include <deque>
#include <string>

namespace pelraw {

// Every entry of the folder, files and subfolders alike, in name order; "." and ".." left
// out. `folder` ends with '/'. An unreadable folder has no entries.
std::deque<std::string> list_folder(const std::string& folder);

}  // namespace pelraw
