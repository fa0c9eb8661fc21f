// Where the settings and log files live.
#pragma once

#include <string>

namespace pelmora {

// The folder with a trailing '/': $PELMORA_CONFIG_DIR when set (tests use it so they never touch
// a real home), else $XDG_CONFIG_HOME/Pelmora, else $HOME/.config/Pelmora, else the current
// folder. The folder is created when missing.
std::string settings_folder();

// settings_folder() + "Pelmora.ini" and + "Pelmora.log".
std::string settings_file_path();
std::string log_file_path();

}  // namespace pelmora
