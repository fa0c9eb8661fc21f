// The folder an output is written in: its temporary file is made there and renamed there, so
// that the rename never crosses folders.
#include "engine/base/output_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/common/test_files.h"

using namespace pelmora_test;

namespace {

// True when the open folder `fd` is the folder `path` names.
bool is_folder(int fd, const std::string& path) {
    struct stat opened, named;
    return fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Without -U an output's folder is the one its name gives: a folder, the root (only opened
// here, never written), or the working folder for a bare name.
TEST(OutputFolder, WithoutASaveFolderIsTheOneTheOutputNames) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    WorkingFolder inside(dir.path());
    struct Case {
        const char* output;
        std::string folder;
    };
    const Case cases[] = {
        {"sub/a_res32.jpg", dir.file("sub")},
        {"/a_res32.jpg", "/"},
        {"a_res32.jpg", dir.path().string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const pelraw::OwnedFd folder =
            pelraw::open_output_folder(pelraw::OutputPlacement{}, c.output);
        ASSERT_TRUE(folder);
        EXPECT_TRUE(is_folder(folder.get(), c.folder));
    }
}

}  // namespace
