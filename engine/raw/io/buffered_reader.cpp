/*
 * Reads the input through a block cache that a loader keeps for the length of a scope. Each reader
 * makes itself the decode's active reader when built and restores the previous one when destroyed,
 * so readers nest and data_byte, read_data and data_u16 draw from the innermost one. stream_at_
 * tracks where the input itself stands, so refill seeks only when it must. On destruction the
 * input is left at the position tell() gives.
 */
#include "engine/raw/io/buffered_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/raw/io/input.h"
#include "engine/raw/state/state.h"

namespace pelraw {

BufferedReader::BufferedReader(DecodeState& state)
    : state_(state),
      block_(new (std::nothrow) uint8_t[kBlockBytes]),
      block_start_(tell_input(state)),
      stream_at_(block_start_),
      previous_(state.readers.buffered) {
    fail_out_of_memory(state, block_.get(), "BufferedReader()");
    state.readers.buffered = this;
}

BufferedReader::~BufferedReader() {
    DecodeState& state = state_;
    state.readers.buffered = previous_;
    // Leaves the input where this reader's reading stopped, so reads after it continue from there;
    // a negative position is left as it is.
    if (stream_at_ != tell() && tell() >= 0) seek_input(state, tell());
}

BufferedReader* active_reader(DecodeState& state) { return state.readers.buffered; }

bool BufferedReader::refill() {
    DecodeState& state = state_;
    // The next block starts where the held one ended; after a seek size_ is 0, so it starts at the
    // seek target.
    block_start_ += static_cast<int64_t>(size_);
    next_ = size_ = 0;
    if (block_start_ >= 0) {  // an offset from the file may point anywhere
        // Seeks only when the input is not already at the block start.
        if (stream_at_ != block_start_) seek_input(state, block_start_);
        size_ = read_input_ahead(state, block_.get(), kBlockBytes);
    }
    stream_at_ = block_start_ + static_cast<int64_t>(size_);
    if (size_ > 0) return true;
    // ended_ reports the error once per run of failed refills; seek clears it.
    if (!ended_) {
        ended_ = true;
        report_data_error(state);
    }
    return false;
}

size_t BufferedReader::read(void* destination, size_t bytes) {
    auto* out = static_cast<uint8_t*>(destination);
    size_t done = 0;
    while (done < bytes) {
        if (next_ == size_ && !refill()) break;
        const size_t part = std::min(bytes - done, size_ - next_);
        std::memcpy(out + done, &block_[next_], part);
        next_ += part;
        done += part;
    }
    return done;
}

void BufferedReader::seek(int64_t offset) {
    ended_ = false;
    // A target inside the held block, or just past its end, reuses it; anything else empties the
    // block, so the next refill seeks there.
    if (offset >= block_start_ && offset <= block_start_ + static_cast<int64_t>(size_)) {
        next_ = static_cast<size_t>(offset - block_start_);
        return;
    }
    block_start_ = offset;
    next_ = size_ = 0;
}

int data_byte(DecodeState& state) {
    if (BufferedReader* reader = active_reader(state)) return reader->byte();
    return read_byte(state);
}

size_t read_data(DecodeState& state, void* destination, size_t bytes) {
    if (BufferedReader* reader = active_reader(state)) return reader->read(destination, bytes);
    return read_input(state, destination, bytes);
}

unsigned data_u16(DecodeState& state) {
    // Preset to 0xff so a short read still leaves set bytes.
    uint8_t b[2] = {0xff, 0xff};
    read_data(state, b, 2);
    return buffer_u16(state, b);
}

}  // namespace pelraw
