/*
 * Builds the folder for settings and log files from the environment, creates it when missing, and
 * returns it ending in '/'. Each call reads the environment again and tries to create the folder
 * again, and the ini and log paths are built on top of it.
 */
#include "support/settings_folder.h"

#include <cstdlib>
#include <filesystem>

namespace pelmora {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string choose_folder() {
    std::string chosen = environment("PELMORA_CONFIG_DIR");
    if (!chosen.empty()) return chosen;
    std::string base = environment("XDG_CONFIG_HOME");
    // With XDG_CONFIG_HOME unset and HOME=/home/a, base becomes /home/a/.config and the folder
    // /home/a/.config/Pelmora.
    if (base.empty() && !environment("HOME").empty()) base = environment("HOME") + "/.config";
    if (base.empty()) return ".";
    return base + "/Pelmora";
}

}  // namespace

std::string settings_folder() {
    std::string folder = choose_folder();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string settings_file_path() { return settings_folder() + "Pelmora.ini"; }

std::string log_file_path() { return settings_folder() + "Pelmora.log"; }

}  // namespace pelmora
