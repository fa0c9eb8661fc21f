#include "engine/base/partial_files.h"

#include "engine/base/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace pelraw {

namespace {

// Outputs written at the same time; more simply go unregistered.
constexpr int kSlots = 64;
constexpr char kTemporaryPrefix[] = ".pelraw-";
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Read by the signal handler: a path is complete before its flag is set.
struct Slot {
    std::atomic<int> used{0};
    char path[kPathSize];
};
Slot slots[kSlots];
struct sigaction previous_actions[std::size(kInterruptSignals)];
mode_t creation_mask = 022;

void remove_partial_files(int signal) {
    for (Slot& slot : slots)
        if (slot.used.load(std::memory_order_acquire)) unlink(slot.path);
    for (size_t i = 0; i < std::size(kInterruptSignals); i++)
        if (kInterruptSignals[i] == signal) sigaction(signal, &previous_actions[i], nullptr);
    raise(signal);
}

// Once per process; a signal the process ignores stays ignored.
void install_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        creation_mask = umask(0);
        umask(creation_mask);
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

int take_slot(const std::string& path) {
    if (path.size() >= size_t(kPathSize)) return -1;
    for (int i = 0; i < kSlots; i++) {
        int expected = 0;
        // 2 marks a slot being filled: the handler only reads slots marked 1.
        if (slots[i].used.load() == 0 && slots[i].used.compare_exchange_strong(expected, 2)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].used.store(1, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

}  // namespace

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

PartialFile::~PartialFile() { discard(); }

bool PartialFile::open(const std::string& target) {
    discard();
    install_handlers();
    target_ = target;
    write_error_ = 0;
    std::string pattern = folder_of(target) + kTemporaryPrefix + "XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) return false;
    fd_ = fd;
    temporary_ = pattern;
    slot_ = take_slot(temporary_);
    fchmod(fd, 0666 & ~creation_mask);  // as a plain create would have made it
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

bool PartialFile::commit() {
    if (temporary_.empty()) return false;
    const bool failed_write = std::ferror(stream_) != 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    int reason = write_error_ ? write_error_ : !closed ? errno : failed_write ? EIO : 0;
    if (!reason && std::rename(temporary_.c_str(), target_.c_str()) != 0) reason = errno;
    if (!reason) {
        release_slot();
        temporary_.clear();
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
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
    release_slot();
}

void PartialFile::release_slot() {
    if (slot_ >= 0) slots[slot_].used.store(0, std::memory_order_release);
    slot_ = -1;
}

}  // namespace pelraw
