// The engine used outside runs (the window's thumbnails) while runs install and drop their
// hosts: what it says there reaches the window's log, never a host nor the terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "app/worker/outside_runs.h"
#include "engine/report/host.h"
#include "engine/report/messages.h"
#include "support/elog/elog.h"
#include "tests/app/worker/engine_log_lines.h"
#include "tests/common/test_files.h"

namespace pelmora {
namespace {

class CountingHost : public pelraw::EngineHost {
public:
    void upstream_img_started_message(const char*, int, int) override { ++calls; }
    void upstream_img_completed_message(const char*, int, int) override { ++calls; }
    int ask_overwrite(const char*) override {
        ++calls;
        return pelraw::kAnswerNo;
    }
    void engine_message(pelraw::MessageStream, const char*, const char*) override { ++calls; }
    std::atomic<int> calls{0};
};

// Whatever a test leaves installed, the next one starts with the default host and logger.
class OutsideRunsTest : public testing::Test {
protected:
    void SetUp() override {
        reset_logger();
        set_log_file(log_name.c_str());
    }
    void TearDown() override {
        pelraw::set_engine_host(nullptr);
        reset_logger();
    }
    pelmora_test::TempDir dir;
    const std::string log_name = dir.file("Pelmora.log");
};

TEST_F(OutsideRunsTest, MessagesGoToTheLogWhenItEndsAndToNoHostNorTerminal) {
    CountingHost run_host;
    pelraw::set_engine_host(&run_host);
    std::vector<std::string> logged_inside;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::thread reader([&] {
        {
            const OutsideRuns not_a_run;
            pelraw::err_printf("%s: %s\n", "/photos/broken.jpg", "truncated");
            pelraw::out_printf("%s", "half a line");
            pelraw::upstream_img_started_message("/photos/broken.jpg", 4, 3);
            logged_inside = engine_lines(log_name);  // nothing yet: held back
        }
        EXPECT_EQ(run_host.calls, 0);
        pelraw::err_printf("after\n");  // the thread is an ordinary one again
    });
    reader.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "after\n");
    EXPECT_EQ(logged_inside, std::vector<std::string>{});
    EXPECT_EQ(engine_lines(log_name),
              (std::vector<std::string>{"[pelraw err] /photos/broken.jpg: truncated",
                                        "[pelraw out] half a line"}));
    EXPECT_EQ(run_host.calls, 1);
}

TEST_F(OutsideRunsTest, HostsOfRunsThatEndMeanwhileAreNeverCalled) {
    constexpr int kMessages = 300;
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    std::thread reader([&] {
        for (int i = 0; i < kMessages; ++i) {
            const OutsideRuns not_a_run;
            pelraw::err_printf("thumbnail %d failed\n", i);
        }
        done = true;
    });
    // Runs one after another, each host destroyed as its run ends, as the worker does.
    int runs = 0;
    while (!done || runs == 0) {
        auto host = std::make_unique<CountingHost>();
        pelraw::set_engine_host(host.get());
        std::this_thread::yield();
        pelraw::set_engine_host(nullptr);
        calls += host->calls;
        ++runs;
    }
    reader.join();
    const std::vector<std::string> logged = engine_lines(log_name);
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(logged.size(), size_t{kMessages});
    EXPECT_EQ(logged.front(), "[pelraw err] thumbnail 0 failed");
    EXPECT_EQ(logged.back(), "[pelraw err] thumbnail " + std::to_string(kMessages - 1) + " failed");
}

}  // namespace
}  // namespace pelmora
