// Where outputs go: beside each input, or under the folder given with -U.
#pragma once

#include <string>

namespace pelraw {

constexpr int kPathSize = 2048;  // path buffers hold 2047 characters

// The run's choice of output place.
struct OutputPlacement {
    std::string folder;          // -U folder, kept with a trailing '/'; empty: beside inputs
    std::string directory_path;  // the folder of a -L run ("" otherwise)
    bool directory_mode = false;
};

// Creates `folder` with its parents when missing and checks that files can be made in it,
// before any input is touched; adds the trailing '/'. False with errno set when it cannot
// (the caller names the folder as the user gave it).
bool prepare_output_folder(std::string& folder);

// The path an input's output names are made from: the input itself, or with -U the same
// name in the output folder, below it at the input's place under the folder of a -L run.
std::string output_place(const OutputPlacement& placement, const std::string& input);

// Creates the folders of `output` that are missing below the -U folder (a subfolder of a
// -L run); without -U, nothing. False with errno set when one cannot be made.
bool make_output_subfolders(const OutputPlacement& placement, const std::string& output);

}  // namespace pelraw
