// The engine's one pool of worker threads for its large per-picture steps.
#pragma once

#include <functional>

namespace pelraw {

// Threads the pool runs work on, the calling thread included (at least 1). Taken from
// PELRAW_THREADS when the pool is first used, else the machine's core count.
int engine_thread_count();

// Resizes the pool (0: back to PELRAW_THREADS or the core count). Not while work runs.
void set_engine_thread_count(int count);

// Calls fn(first, last) over bands of [begin, end) of at least `grain` items, on the pool
// and the calling thread, and returns when every band is done. With one thread, or a range
// of one band, fn runs once on the calling thread. The first exception a band throws is
// rethrown here after the others finished; bands not yet started are then skipped.
// Bands must write disjoint data, so the result does not depend on the thread count.
void parallel_for(int begin, int end, int grain, const std::function<void(int, int)>& fn);

// As parallel_for, with the slot of the thread running the band: 0 <= slot <
// engine_thread_count(), never shared by two bands running at the same time, so per-thread
// scratch can be indexed by it.
void parallel_for_slots(int begin, int end, int grain,
                        const std::function<void(int slot, int first, int last)>& fn);

// Runs task() on a pool thread; waiting tasks start in the order given. With one thread it
// runs on the calling thread before submit_task returns. A task must not throw.
void submit_task(std::function<void()> task);

// Runs the oldest waiting task on the calling thread; false when none waits.
bool run_waiting_task();

}  // namespace pelraw
