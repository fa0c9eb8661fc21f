#include "app/worker/worker_thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <future>
#include <iterator>
#include <system_error>

namespace pelmora {

namespace {

// System thread priorities of the levels idle .. time critical.
constexpr int kLevelPriorities[] = {-15, -2, -1, 0, 1, 2, 15};
constexpr int kLevelCount = static_cast<int>(std::size(kLevelPriorities));

}  // namespace

Thread::~Thread() {
    if (!handle.joinable()) return;
    if (handle.get_id() == std::this_thread::get_id())
        handle.detach();
    else
        handle.join();
}

bool Thread::start(Routine entry, void* entry_argument) {
    if (handle.joinable() || !entry) return false;
    routine = entry;
    argument = entry_argument;
    std::promise<uint32_t> started;
    std::future<uint32_t> id = started.get_future();
    try {
        handle = std::thread([this, started = std::move(started)]() mutable {
            started.set_value(static_cast<uint32_t>(gettid()));
            routine(argument);
        });
    } catch (const std::system_error&) {
        return false;
    }
    thread_id = id.get();  // the id is known when start returns, as callers expect
    return true;
}

void Thread::wait() {
    if (handle.joinable()) handle.join();
}

int Thread::priority() const {
    for (int level = 0; level < kLevelCount; ++level)
        if (kLevelPriorities[level] == system_priority_) return level;
    return system_priority_;
}

int Thread::set_priority(int level, int /*priority_class*/) {
    int previous = priority();
    if (level < 0 || level >= kLevelCount) return previous;
    system_priority_ = kLevelPriorities[level];
    // Best effort: raising a thread's priority needs privileges most users lack.
    if (thread_id != 0 && handle.joinable())
        setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id), -system_priority_);
    return previous;
}

}  // namespace pelmora
