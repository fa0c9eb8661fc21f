// Where the settings and log files go, from the environment.
#include "support/settings_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/common/test_files.h"

namespace pelmora {
namespace {

// Sets or clears a variable for the test and restores it afterwards.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string* value) : name_(name) {
        // This keeps the current value, if there is one, so that the destructor can put it back.
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        // A null value removes the variable instead of setting it.
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~ScopedVariable() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals are used
    // here.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(SettingsFolder, EnvironmentDecides) {
    pelmora_test::TempDir dir;
    const std::string root = dir.path().string();
    const std::string override_dir = root + "/override", xdg = root + "/xdg", home = root + "/home";
    struct Case {
        const std::string* config_dir;
        const std::string* xdg_home;
        const std::string* home;
        std::string folder;
    };
    // The order is PELMORA_CONFIG_DIR used as it stands, then XDG_CONFIG_HOME plus Pelmora, then
    // HOME plus .config/Pelmora, each ending with a slash.
    const Case cases[] = {{&override_dir, &xdg, &home, override_dir + "/"},
                          {nullptr, &xdg, &home, xdg + "/Pelmora/"},
                          {nullptr, nullptr, &home, home + "/.config/Pelmora/"}};
    for (const Case& c : cases) {
        ScopedVariable a("PELMORA_CONFIG_DIR", c.config_dir), b("XDG_CONFIG_HOME", c.xdg_home),
            h("HOME", c.home);
        EXPECT_EQ(settings_folder(), c.folder);
        // None of these folders exist beforehand, so this check shows that the lookup leaves a
        // directory in place.
        EXPECT_TRUE(std::filesystem::is_directory(c.folder)) << c.folder;
        EXPECT_EQ(settings_file_path(), c.folder + "Pelmora.ini");
        EXPECT_EQ(log_file_path(), c.folder + "Pelmora.log");
    }
}

}  // namespace
}  // namespace pelmora
