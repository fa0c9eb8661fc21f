// Folder runs in name order.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/host.h"
#include "tests/common/test_files.h"
#include "tests/engine/engine_run.h"

using namespace pelmora_test;
namespace fs = std::filesystem;

namespace {

class OutcomeHost : public pelraw::EngineHost {
public:
    void upstream_img_started_message(const char*, int, int) override {}
    void upstream_img_completed_message(const char*, int, int) override {}
    int ask_overwrite(const char*) override { return pelraw::kAnswerNo; }
    void input_outcome(const pelraw::InputOutcome& outcome) override {
        outcomes.push_back(outcome);
    }
    std::vector<pelraw::InputOutcome> outcomes;
};

class FolderRun : public testing::Test {
protected:
    void SetUp() override {
        reset_engine();
        pelraw::forget_overwrite_always();
        pelraw::set_engine_host(&host_);
    }
    void TearDown() override { pelraw::set_engine_host(nullptr); }

    // What "Process" runs, with `options` before the inputs.
    EngineRun convert(const std::vector<std::string>& options,
                      const std::vector<std::string>& inputs) {
        std::vector<std::string> vector = {"pelraw", "-i", "-F", "-Q", "90", "-O", "rgb"};
        vector.insert(vector.end(), options.begin(), options.end());
        vector.insert(vector.end(), {"-R", "100"});
        vector.insert(vector.end(), inputs.begin(), inputs.end());
        return run_engine(vector);
    }

    std::string path(const std::string& relative) const { return dir_.file(relative); }

    std::vector<std::string> inputs() const {
        std::vector<std::string> names;
        for (const auto& outcome : host_.outcomes) names.push_back(outcome.input);
        return names;
    }

    TempDir dir_;
    OutcomeHost host_;
};

TEST_F(FolderRun, TakesTheFolderInNameOrder) {
    for (const char* name : {"IMG_10.jpg", "IMG_2.jpg", "img_1.JPG", "Beach.jpg", "notes.txt"})
        write_file(path(name), std::string("x"));
    fs::create_directory(path("sub"));
    convert({"-L", dir_.path().string()}, {});
    const std::vector<std::string> expected = {path("Beach.jpg"), path("img_1.JPG"),
                                               path("IMG_2.jpg"), path("IMG_10.jpg"),
                                               path("notes.txt"), path("sub")};
    EXPECT_EQ(inputs(), expected);
}

}  // namespace
