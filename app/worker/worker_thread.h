// The system thread a job runs its engine call on.
#pragma once

#include <cstdint>
#include <thread>

namespace pelmora {

// A joinable system thread with the design's priority levels 0..6 (idle .. time critical).
class Thread {
public:
    using Routine = void (*)(void* argument);

    Thread() = default;
    virtual ~Thread();  // waits for a still running thread: its argument must outlive it
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // True when the thread was created; it runs routine(argument) and ends.
    virtual bool start(Routine routine, void* argument);
    // Extension points for derived threads; no behaviour here.
    virtual void hook1() {}
    virtual void hook2() {}
    virtual void hook3() {}
    virtual void wait();
    virtual int priority() const;
    // Returns the previous level (or the system value when it maps to no level).
    virtual int set_priority(int level, int priority_class);

    Routine routine = nullptr;
    void* argument = nullptr;
    std::thread handle;
    uint32_t thread_id = 0;

protected:
    int system_priority_ = 0;  // the system value of the current level (normal = 0)
};

}  // namespace pelmora
