// The worker's engine host called as the engine calls it: from its pool threads in turn,
// while the run's thread asks whether to stop.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/worker/application_object.h"
#include "app/worker/worker_host.h"
#include "tests/app/worker/engine_log_lines.h"
#include "support/elog/elog.h"
#include "tests/common/test_files.h"

namespace pelmora {
namespace {

struct Piece {
    pelraw::MessageStream stream;
    std::string input;
    std::string text;
};

TEST(WorkerHostThreads, LinesHandedBetweenThreadsAreLoggedWhole) {
    pelmora_test::TempDir dir;
    reset_logger();
    const std::string log_name = dir.file("Pelmora.log");
    set_log_file(log_name.c_str());

    // Each input's lines are written in pieces that two threads take in turn; a break inside
    // a piece ends one line and starts the next.
    constexpr int kInputs = 60;
    const auto out = pelraw::MessageStream::out, err = pelraw::MessageStream::err;
    std::vector<Piece> pieces;
    std::vector<std::string> expected;
    for (int i = 0; i < kInputs; ++i) {
        const std::string input = "/in/" + std::to_string(i) + ".jpg";
        const std::string n = std::to_string(i);
        pieces.push_back({err, input, "reading " + n + ": "});
        pieces.push_back({err, input, "header ok, "});
        pieces.push_back({out, input, "size " + n + "\nscaled "});
        pieces.push_back({out, input, "to 640\n"});
        pieces.push_back({err, input, "pixels"});
        pieces.push_back({err, input, " done\n"});
        expected.push_back("[pelraw out] " + input + ": size " + n);
        expected.push_back("[pelraw out] " + input + ": scaled to 640");
        expected.push_back("[pelraw err] " + input + ": reading " + n + ": header ok, pixels done");
    }
    pieces.push_back({err, "", "left unfinished"});
    expected.push_back("[pelraw err] left unfinished");
    const int steps = static_cast<int>(pieces.size());

    ApplicationObject job;
    auto host = std::make_unique<WorkerEngineHost>(job);
    // Relaxed on purpose: the turn orders the calls but, unlike a lock, tells ThreadSanitizer
    // nothing, so whatever the calls share must be guarded by the host itself.
    std::atomic<int> turn{0};
    std::atomic<bool> poller_ready{false};
    auto take_turns = [&](int first) {
        while (!poller_ready) std::this_thread::yield();
        for (int step = first; step < steps; step += 2) {
            while (turn.load(std::memory_order_relaxed) != step) std::this_thread::yield();
            const Piece& piece = pieces[step];
            host->engine_message(piece.stream, piece.input.c_str(), piece.text.c_str());
            if (step == steps / 2) job.stop_requested = 1;  // the window asks meanwhile
            turn.store(step + 1, std::memory_order_relaxed);
        }
    };
    // The run's thread: asks before each input, as the engine does, until told to stop.
    bool first_answer = true;
    std::thread poller([&] {
        first_answer = host->stop_requested();
        poller_ready = true;
        while (!host->stop_requested()) std::this_thread::yield();
    });
    std::thread even(take_turns, 0), odd(take_turns, 1);
    even.join();
    odd.join();
    poller.join();
    host.reset();  // the run ends: the unfinished line is logged too
    reset_logger();

    EXPECT_FALSE(first_answer);
    EXPECT_TRUE(job.stop_requested);
    EXPECT_EQ(engine_lines(log_name), expected);
}

}  // namespace
}  // namespace pelmora
