// The engine used outside runs (the window's thumbnails) while runs install and drop their
// hosts: what it says there reaches the standard streams, never a host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "app/worker/outside_runs.h"
#include "engine/report/host.h"
#include "engine/report/messages.h"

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

// Whatever a test leaves installed, the next one starts with the default host.
class OutsideRunsTest : public testing::Test {
protected:
    void TearDown() override { pelraw::set_engine_host(nullptr); }
};

TEST_F(OutsideRunsTest, MessagesGoToTheStreamsWhenItEndsAndToNoHost) {
    CountingHost run_host;
    pelraw::set_engine_host(&run_host);
    std::string said_inside;
    testing::internal::CaptureStderr();
    std::thread reader([&] {
        {
            const OutsideRuns not_a_run;
            pelraw::err_printf("%s: %s\n", "/photos/broken.jpg", "truncated");
            pelraw::upstream_img_started_message("/photos/broken.jpg", 4, 3);
            said_inside = testing::internal::GetCapturedStderr();  // nothing yet: held back
            testing::internal::CaptureStderr();
        }
        EXPECT_EQ(run_host.calls, 0);
        pelraw::err_printf("after\n");  // the thread is an ordinary one again
    });
    reader.join();
    EXPECT_EQ(said_inside, "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "/photos/broken.jpg: truncated\nafter\n");
    EXPECT_EQ(run_host.calls, 1);
}

TEST_F(OutsideRunsTest, HostsOfRunsThatEndMeanwhileAreNeverCalled) {
    constexpr int kMessages = 300;
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    testing::internal::CaptureStderr();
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
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), kMessages);
    EXPECT_NE(said.find("thumbnail 0 failed\n"), std::string::npos);
    EXPECT_NE(said.find("thumbnail " + std::to_string(kMessages - 1) + " failed\n"),
              std::string::npos);
}

}  // namespace
}  // namespace pelmora
