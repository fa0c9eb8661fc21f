#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/formats/image_file.h"

namespace pelraw {

namespace {

// Decoders ask for a few bytes at a time (tags, chunk headers, compressed runs): one read of
// this many serves a run of them.
constexpr size_t kReadAhead = size_t{1} << 16;

// Up to `count` bytes at `offset`; short at the end of the file or on an error.
size_t read_at(int fd, uint64_t offset, uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

}  // namespace

bool ImageSource::open(int fd, std::string& error) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    *this = ImageSource(nullptr, 0);
    fd_ = fd;
    size_ = static_cast<uint64_t>(std::max<off_t>(info.st_size, 0));
    return true;
}

size_t ImageSource::read(uint64_t offset, void* out, size_t count) {
    if (offset >= size_) return 0;
    count = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
    if (data_) {
        std::memcpy(out, data_ + offset, count);
        return count;
    }
    const bool held = offset >= held_at_ && offset + count <= held_at_ + held_.size();
    if (!held && count >= kReadAhead)
        return read_at(fd_, offset, static_cast<uint8_t*>(out), count);
    if (!held) {
        held_.resize(kReadAhead);
        held_.resize(read_at(fd_, offset, held_.data(), kReadAhead));
        held_at_ = offset;
        count = std::min(count, held_.size());
    }
    std::memcpy(out, held_.data() + (offset - held_at_), count);
    return count;
}

const uint8_t* ImageSource::whole(std::string& error) {
    static constexpr uint8_t kNothing[1] = {};
    if (data_ || size_ == 0) return data_ ? data_ : kNothing;
    if (!whole_held_) {
        held_.resize(static_cast<size_t>(size_));
        held_at_ = 0;
        errno = 0;
        const size_t got = read_at(fd_, 0, held_.data(), held_.size());
        if (got < held_.size() && errno != 0) {
            error = std::strerror(errno);
            return nullptr;
        }
        held_.resize(got);  // cut short meanwhile: the decoder finds out what is missing
        size_ = got;
        whole_held_ = true;
    }
    return held_.empty() ? kNothing : held_.data();
}

}  // namespace pelraw
