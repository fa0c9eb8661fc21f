/*
 * Tests of the engine's thread pool. parallel_for splits [begin, end) into bands and passes each
 * band to a callback. parallel_for_slots also passes a slot index for each running band.
 * set_engine_thread_count fixes the pool size, where 0 means the size comes from PELRAW_THREADS or
 * the core count. Each test sets a count first, and the fixture's teardown clears the variable and
 * resets the count so that no test inherits another's size.
 */
#include "engine/base/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "engine/base/fatal.h"

namespace {

using pelraw::parallel_for;
using pelraw::parallel_for_slots;
using pelraw::set_engine_thread_count;

class ThreadPoolTest : public testing::Test {
protected:
    void TearDown() override {
        unsetenv("PELRAW_THREADS");
        set_engine_thread_count(0);
    }
};

struct CoverCase {
    int threads, begin, end, grain;
};

TEST_F(ThreadPoolTest, EveryIndexRunsExactlyOnceInBandsOfAtLeastTheGrain) {
    // The cases include an empty range (10,10), a reversed one (10,4), a negative begin, more
    // threads than indexes, a grain larger than the whole range, and a grain of 0.
    const CoverCase cases[] = {
        {1, 0, 1000, 7}, {2, 0, 1000, 7}, {3, 5, 1006, 32},  {4, -40, 7, 1}, {8, 0, 3, 1},
        {3, 10, 10, 1},  {3, 10, 4, 1},   {5, 0, 100, 1000}, {2, 0, 1, 0},   {16, 0, 4096, 16}};
    for (const CoverCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, [" << c.begin << ", " << c.end
                                        << ") grain " << c.grain);
        set_engine_thread_count(c.threads);
        EXPECT_EQ(pelraw::engine_thread_count(), c.threads);
        // A reversed range counts as empty, so hits gets no entries and no band may run.
        int size = c.end > c.begin ? c.end - c.begin : 0;
        std::vector<std::atomic<int>> hits(static_cast<size_t>(size));
        std::atomic<int> bands{0}, short_bands{0};
        parallel_for(c.begin, c.end, c.grain, [&](int first, int last) {
            bands++;
            // Only a band that ends at c.end may be shorter than the grain. For example, 1000
            // indexes in bands of 7 cannot all be full, so the short remainder must be the last
            // band.
            if (last - first < c.grain && last != c.end) short_bands++;
            for (int i = first; i < last; i++) hits[i - c.begin]++;
        });
        for (int i = 0; i < size; i++) ASSERT_EQ(hits[i].load(), 1) << "index " << c.begin + i;
        EXPECT_EQ(short_bands.load(), 0);
        if (size == 0) {
            EXPECT_EQ(bands.load(), 0);
        } else if (c.threads == 1) {
            EXPECT_EQ(bands.load(), 1);
        }
    }
}

TEST_F(ThreadPoolTest, UsesOtherThreadsAndOneThreadStaysOnTheCaller) {
    const std::thread::id caller = std::this_thread::get_id();
    for (int threads : {1, 4}) {
        set_engine_thread_count(threads);
        std::atomic<int> elsewhere{0};
        parallel_for(0, 400, 1, [&](int, int) {
            if (std::this_thread::get_id() != caller) elsewhere++;
            // The 2 ms sleep keeps bands busy long enough for other threads to take some of the
            // 400 indexes. With one thread every band must still run on the calling thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        if (threads == 1)
            EXPECT_EQ(elsewhere.load(), 0);
        else
            EXPECT_GT(elsewhere.load(), 0);
    }
}

TEST_F(ThreadPoolTest, SlotsAreInRangeAndNeverSharedAtOnce) {
    set_engine_thread_count(4);
    // busy[s] counts the bands currently holding slot s. A fetch_add that returns a nonzero value
    // means two bands held the same slot at once.
    std::atomic<int> busy[4] = {};
    std::atomic<int> clashes{0}, out_of_range{0};
    parallel_for_slots(0, 2000, 1, [&](int slot, int, int) {
        if (slot < 0 || slot >= 4) {
            out_of_range++;
            return;
        }
        if (busy[slot].fetch_add(1) != 0) clashes++;
        // Yielding widens the window in which an overlapping use of the slot would show.
        std::this_thread::yield();
        busy[slot]--;
    });
    EXPECT_EQ(out_of_range.load(), 0);
    EXPECT_EQ(clashes.load(), 0);
}

TEST_F(ThreadPoolTest, ExceptionsOfABandReachTheCallerAndThePoolGoesOn) {
    for (int threads : {1, 3}) {
        set_engine_thread_count(threads);
        try {
            parallel_for(0, 300, 1, [](int first, int last) {
                // Only the band that holds index 150 fails, through unwind_to_failure_point. The
                // caller must see this as a FatalError that carries the same code.
                if (first <= 150 && 150 < last)
                    pelraw::unwind_to_failure_point(pelraw::kOutOfMemory);
            });
            ADD_FAILURE() << "no exception with " << threads << " threads";
        } catch (const pelraw::FatalError& e) {
            EXPECT_EQ(e.code, pelraw::kOutOfMemory);
        }
        EXPECT_THROW(parallel_for(0, 300, 1, [](int, int) { throw std::bad_alloc(); }),
                     std::bad_alloc);
        // After both kinds of exception the pool must still run work and give 0+1+...+99 = 4950.
        std::atomic<int> sum{0};
        parallel_for(0, 100, 1, [&](int first, int last) {
            for (int i = first; i < last; i++) sum += i;
        });
        EXPECT_EQ(sum.load(), 4950);
    }
}

TEST_F(ThreadPoolTest, ABandMayAskForMoreBands) {
    set_engine_thread_count(3);
    std::atomic<int> count{0};
    // Each of the 6 outer indexes starts an inner parallel_for over 10 indexes from inside a band.
    // The nested calls must complete and add up to 6 × 10 = 60.
    parallel_for(0, 6, 1, [&](int first, int last) {
        for (int i = first; i < last; i++)
            parallel_for(0, 10, 1, [&](int a, int b) { count += b - a; });
    });
    EXPECT_EQ(count.load(), 60);
}

TEST_F(ThreadPoolTest, SizeComesFromTheEnvironment) {
    // Only a whole positive number is accepted. Zero, negatives, words and numbers with trailing
    // text fall back to the core count (at least 1), and 100000 is capped at 256.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const struct {
        const char* text;
        int expected;
    } cases[] = {{"3", 3},
                 {"1", 1},
                 {"0", static_cast<int>(cores)},
                 {"-2", static_cast<int>(cores)},
                 {"two", static_cast<int>(cores)},
                 {"4x", static_cast<int>(cores)},
                 {"100000", 256}};
    for (const auto& c : cases) {
        setenv("PELRAW_THREADS", c.text, 1);
        // The count is reset to 0 after each setenv, so the size is derived again from the new
        // value.
        set_engine_thread_count(0);
        EXPECT_EQ(pelraw::engine_thread_count(), c.expected) << c.text;
    }
    unsetenv("PELRAW_THREADS");
    set_engine_thread_count(0);
    EXPECT_EQ(pelraw::engine_thread_count(), static_cast<int>(cores));
}

}  // namespace
