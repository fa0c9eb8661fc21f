/*
 * Keeps one engine-wide pool, built on first use, that runs both range jobs and queued tasks.
 * parallel_for_slots cuts a range into bands, publishes a Job held on its own stack, and works
 * through the bands as slot 0 while woken workers join, each claiming bands from a shared atomic
 * counter. The caller returns only after every helper has left the Job. Queued tasks run in order
 * on idle workers, which take up a waiting job first. Only one job runs at a time; nested or
 * concurrent callers run their range inline.
 */
#include "engine/base/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace pelraw {

namespace {

constexpr int kMaxThreads = 256;
constexpr int kBandsPerThread = 4;  // a few bands per thread evens out uneven cores

using SlotFunction = std::function<void(int slot, int first, int last)>;

// One parallel_for in progress; lives on the caller's stack until every helper left it.
struct Job {
    const SlotFunction* fn;
    int begin, end, band_size, bands;
    std::atomic<int> next_band{0};
    std::atomic<int> next_slot{1};  // the caller is slot 0
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex error_mutex;
    int helpers_inside = 0;  // guarded by the pool mutex
};

// Set while this thread runs bands, so a parallel_for called from within a band runs inline
// instead of waiting on a pool that is busy with the outer job.
thread_local bool inside_band = false;

void run_bands(Job& job, int slot) {
    inside_band = true;
    for (;;) {
        int band = job.next_band.fetch_add(1);
        if (band >= job.bands) break;
        // After a failure the remaining bands are still claimed but skipped, so the counter runs
        // past the end and every thread leaves promptly.
        if (job.failed.load()) continue;
        int first = job.begin + band * job.band_size;
        int last = std::min(job.end, first + job.band_size);
        try {
            (*job.fn)(slot, first, last);
        } catch (...) {
            std::lock_guard<std::mutex> lock(job.error_mutex);
            if (!job.error) job.error = std::current_exception();
            job.failed = true;
        }
    }
    inside_band = false;
}

class ThreadPool {
public:
    explicit ThreadPool(int threads) {
        workers_.reserve(threads);  // no reallocation once threads run
        try {
            // Starts threads - 1 workers, because the thread that calls run works on each job as
            // slot 0.
            for (int i = 1; i < threads; i++) workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // The system refused a thread: carry on with the ones it gave.
        }
        threads_ = 1 + static_cast<int>(workers_.size());
    }

    ~ThreadPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

    int threads() const { return threads_; }

    void submit(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

    bool run_waiting() {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (tasks_.empty()) return false;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        return true;
    }

    // False when the pool is already busy (a band asking for more bands, or a second
    // engine on another thread); the caller then runs the work itself.
    bool run(Job& job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (job_) return false;
            // A new generation lets each worker join this job exactly once; a worker that already
            // ran bands of it will not rejoin.
            job_ = &job;
            generation_++;
        }
        wake_.notify_all();
        run_bands(job, 0);
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = nullptr;  // late wakers find nothing to join
        // Helpers counted in before job_ was cleared may still be running bands; returning earlier
        // would free the Job under them.
        left_.wait(lock, [&] { return job.helpers_inside == 0; });
        return true;
    }

private:
    void work() {
        unsigned long seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] {
                return stopping_ || (job_ && generation_ != seen) || !tasks_.empty();
            });
            // Bands first: their caller waits for them; a task's caller goes on meanwhile.
            if (!(job_ && generation_ != seen)) {
                if (tasks_.empty()) return;  // stopping, and every task has run
                std::function<void()> task = std::move(tasks_.front());
                tasks_.pop_front();
                lock.unlock();
                task();
                lock.lock();
                continue;
            }
            seen = generation_;
            Job& job = *job_;
            job.helpers_inside++;
            lock.unlock();
            // Each worker joins a generation once, so slots run from 1 to at most threads - 1 and
            // no two concurrent bands share one.
            int slot = job.next_slot.fetch_add(1);
            run_bands(job, slot);
            lock.lock();
            if (--job.helpers_inside == 0) left_.notify_all();
        }
    }

    int threads_ = 1;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, left_;
    Job* job_ = nullptr;
    std::deque<std::function<void()>> tasks_;
    unsigned long generation_ = 0;
    bool stopping_ = false;
};

std::mutex pool_mutex;
std::unique_ptr<ThreadPool> pool;
int requested_threads = 0;  // 0: from the environment

int default_thread_count() {
    if (const char* text = std::getenv("PELRAW_THREADS")) {
        char* end = nullptr;
        long value = std::strtol(text, &end, 10);
        // Only a whole number of at least 1 counts: "8x" and "0" fall back to the core count, and
        // "1000" becomes 256.
        if (end != text && *end == '\0' && value >= 1)
            return static_cast<int>(std::min<long>(value, kMaxThreads));
    }
    unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0 when the count is unknown; the clamp turns that into one
    // thread.
    return std::clamp(static_cast<int>(cores), 1, kMaxThreads);
}

ThreadPool& engine_pool() {
    std::lock_guard<std::mutex> lock(pool_mutex);
    if (!pool)
        pool = std::make_unique<ThreadPool>(requested_threads ? requested_threads
                                                              : default_thread_count());
    return *pool;
}

}  // namespace

int engine_thread_count() { return engine_pool().threads(); }

void set_engine_thread_count(int count) {
    std::lock_guard<std::mutex> lock(pool_mutex);
    // Dropping the pool joins its workers after they finish any queued tasks; the next engine_pool
    // call builds one of the new size.
    pool.reset();
    requested_threads = std::clamp(count, 0, kMaxThreads);
}

void parallel_for_slots(int begin, int end, int grain, const SlotFunction& fn) {
    if (end <= begin) return;
    long count = static_cast<long>(end) - begin;
    grain = std::max(grain, 1);
    ThreadPool& threads = engine_pool();
    long most = static_cast<long>(threads.threads()) * kBandsPerThread;
    // For 1000 rows, grain 16 and 8 threads, the 63 grain-sized bands are capped at 32; band_size
    // then becomes 32 and the last band holds 8 rows.
    long bands = std::min((count + grain - 1) / grain, most);
    if (bands <= 1 || threads.threads() == 1 || inside_band) {
        fn(0, begin, end);
        return;
    }
    Job job;
    job.fn = &fn;
    job.begin = begin;
    job.end = end;
    job.band_size = static_cast<int>((count + bands - 1) / bands);
    // The band count is worked out again so that no band is empty: 9 items in 4 bands gives a size
    // of 3, and only 3 bands.
    job.bands = static_cast<int>((count + job.band_size - 1) / job.band_size);
    if (!threads.run(job)) {
        fn(0, begin, end);
        return;
    }
    // This is reached only after every helper has left, so no band is still writing when the
    // exception propagates.
    if (job.error) std::rethrow_exception(job.error);
}

void submit_task(std::function<void()> task) {
    ThreadPool& threads = engine_pool();
    // With no workers a queued task would never run, so it runs here at once.
    if (threads.threads() == 1) return task();
    threads.submit(std::move(task));
}

bool run_waiting_task() { return engine_pool().run_waiting(); }

void parallel_for(int begin, int end, int grain, const std::function<void(int, int)>& fn) {
    parallel_for_slots(begin, end, grain, [&fn](int, int first, int last) { fn(first, last); });
}

}  // namespace pelraw
