// Where outputs go: beside each input, or under the folder given with -U.
#pragma once

#include <string>

namespace pelraw {

// Creates the -U folder with its parents when missing and checks that files can be made in
// it, before any input is touched. False after one message naming the folder and the
// system's reason. On success the folder is kept with a trailing '/'.
bool prepare_output_folder();

// The path an input's output names are made from: the input itself, or with -U the same
// name in the output folder, below it at the input's place under the folder of a -L run.
std::string output_place(const std::string& input);

// Creates the folders of `output` that are missing below the -U folder (a subfolder of a
// -L run); without -U, nothing. False with errno set when one cannot be made.
bool make_output_subfolders(const std::string& output);

}  // namespace pelraw
