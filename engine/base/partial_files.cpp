#include "engine/base/partial_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

namespace pelraw {

namespace {

constexpr char kTemporaryPrefix[] = ".pelraw-";
constexpr size_t kRandomLetters = 6;
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kCreateTries = 100;
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

bool is_partial_file_name(const char* leaf) {
    if (std::strncmp(leaf, kTemporaryPrefix, sizeof kTemporaryPrefix - 1)) return false;
    const char* letters = leaf + sizeof kTemporaryPrefix - 1;
    return std::strlen(letters) == kRandomLetters &&
           std::strspn(letters, kLetters) == kRandomLetters;
}

// One registered temporary file, read by the signal handler. Slots are never freed, only
// reused, so the handler may walk the list at any moment; there is one per file being written,
// however many threads write.
struct Slot {
    std::atomic<int> state{0};  // kFree, kFilling or kLive
    int folder = -1;            // stays open while the slot is live
    char name[sizeof kTemporaryPrefix + kRandomLetters] = {};
    Slot* next = nullptr;  // set before the slot is published, never changed
};

namespace {

constexpr int kFree = 0, kFilling = 1, kLive = 2;

std::atomic<Slot*> slot_list{nullptr};
// A creation in progress: the handler waits for it, so that a file made on one thread while
// another handles the signal is still removed. Creators block the signals themselves.
std::atomic<int> creating{0};
std::atomic<bool> interrupted{false};
struct sigaction previous_actions[std::size(kInterruptSignals)];

void remove_partial_files(int signal) {
    const int saved_errno = errno;
    interrupted.store(true);
    while (creating.load() > 0) {
    }
    for (Slot* slot = slot_list.load(std::memory_order_acquire); slot; slot = slot->next)
        if (slot->state.load(std::memory_order_acquire) == kLive)
            unlinkat(slot->folder, slot->name, 0);
    for (size_t i = 0; i < std::size(kInterruptSignals); i++)
        if (kInterruptSignals[i] == signal) sigaction(signal, &previous_actions[i], nullptr);
    raise(signal);
    interrupted.store(false);  // a handler of the host's own let the process go on
    errno = saved_errno;
}

// Once per process; a signal the process ignores stays ignored.
void install_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (size_t i = 0; i < std::size(kInterruptSignals); i++) {
            struct sigaction action {};
            action.sa_handler = remove_partial_files;
            sigemptyset(&action.sa_mask);
            sigaction(kInterruptSignals[i], nullptr, &previous_actions[i]);
            if (previous_actions[i].sa_handler != SIG_IGN)
                sigaction(kInterruptSignals[i], &action, nullptr);
        }
    });
}

Slot* take_slot() {
    for (Slot* slot = slot_list.load(std::memory_order_acquire); slot; slot = slot->next) {
        int expected = kFree;
        if (slot->state.compare_exchange_strong(expected, kFilling)) return slot;
    }
    auto* slot = new Slot;  // kept for the life of the process: the handler may be reading it
    slot->state.store(kFilling);
    slot->next = slot_list.load();
    while (!slot_list.compare_exchange_weak(slot->next, slot, std::memory_order_release)) {
    }
    return slot;
}

void fill_random_name(char* name) {
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    std::memcpy(name, kTemporaryPrefix, sizeof kTemporaryPrefix - 1);
    char* letters = name + sizeof kTemporaryPrefix - 1;
    for (size_t i = 0; i < kRandomLetters; i++) letters[i] = kLetters[pick(generator)];
    letters[kRandomLetters] = 0;
}

// The interrupting signals held back on this thread for the life of the scope: the handler
// must not run here while this thread is creating, or it would wait for itself.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : kInterruptSignals) sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// Renames `from` to `to` in `folder`, replacing an existing `to` only when allowed.
int place_file(int folder, const char* from, const char* to, Existing existing) {
    if (existing == Existing::replace) return renameat(folder, from, folder, to);
    if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without it: a hard link fails on an existing name as the rename would.
    if (linkat(folder, from, folder, to, 0) == 0) return unlinkat(folder, from, 0), 0;
    if (errno == EEXIST) return -1;
    // Without hard links either (FAT): look first. Only another program writing the very
    // same name in that instant could still be replaced.
    struct stat info;
    if (fstatat(folder, to, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return renameat(folder, from, folder, to);
}

}  // namespace

PartialFile::~PartialFile() { discard(); }

bool PartialFile::open(const std::string& target) {
    OwnedFd folder(::open(folder_of(target).empty() ? "." : folder_of(target).c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return false;
    return open(folder.get(), leaf_of(target));
}

bool PartialFile::open(int folder, const std::string& leaf) {
    discard();
    install_handlers();
    folder_ = OwnedFd(fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!folder_) return false;
    target_ = leaf;
    write_error_ = 0;
    if (!create()) {
        int saved = errno;
        discard();
        errno = saved;
        return false;
    }
    // Through our own write, so that a failed one keeps the system's reason.
    stream_ = fopencookie(this, "wb", {nullptr, write_out, nullptr, close_out});
    if (!stream_) {
        int saved = errno;
        discard();
        errno = saved;
        return false;
    }
    return true;
}

// Created new (O_EXCL) with the mode a plain create gives, and live in the list before the
// handler, waiting for creations in progress, can look: a signal at any moment finds every
// temporary file on disk in the list.
bool PartialFile::create() {
    SignalsHeld held;
    slot_ = take_slot();
    slot_->folder = folder_.get();
    for (int tries = 0; tries < kCreateTries; tries++) {
        fill_random_name(slot_->name);
        creating.fetch_add(1);
        if (interrupted.load()) {
            creating.fetch_sub(1);
            errno = EINTR;
            return false;
        }
        fd_ = openat(folder_.get(), slot_->name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Live before the handler may look again; a name another file had is never live.
        if (fd_ >= 0) slot_->state.store(kLive, std::memory_order_release);
        creating.fetch_sub(1);
        if (fd_ >= 0) {
            temporary_ = slot_->name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

ssize_t PartialFile::write_out(void* cookie, const char* data, size_t size) {
    auto* file = static_cast<PartialFile*>(cookie);
    size_t done = 0;
    while (done < size) {
        ssize_t written = write(file->fd_, data + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (!file->write_error_) file->write_error_ = written < 0 ? errno : EIO;
            break;  // a short count marks the stream as failed
        }
        done += static_cast<size_t>(written);
    }
    return static_cast<ssize_t>(done);
}

int PartialFile::close_out(void* cookie) {
    auto* file = static_cast<PartialFile*>(cookie);
    int result = close(file->fd_);
    if (result != 0 && !file->write_error_) file->write_error_ = errno;
    file->fd_ = -1;
    return result;
}

bool PartialFile::commit(Existing existing) {
    if (temporary_.empty()) return false;
    const bool failed_write = std::ferror(stream_) != 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    int reason = write_error_ ? write_error_ : !closed ? errno : failed_write ? EIO : 0;
    if (!reason && place_file(folder_.get(), temporary_.c_str(), target_.c_str(), existing) != 0)
        reason = errno;
    if (!reason) {
        release_slot();
        temporary_.clear();
        folder_.reset();
        return true;
    }
    discard();
    errno = reason;
    return false;
}

void PartialFile::discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlinkat(folder_.get(), temporary_.c_str(), 0);
    temporary_.clear();
    release_slot();
    folder_.reset();  // after the slot: the handler may use it until then
}

void PartialFile::release_slot() {
    if (slot_) slot_->state.store(kFree, std::memory_order_release);
    slot_ = nullptr;
}

}  // namespace pelraw
