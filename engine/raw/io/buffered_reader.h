// One-pass reading of a loader's data: the input is read a block at a time and handed out from
// memory, instead of one stream call per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pelraw {

struct DecodeState;

// Reads ahead from the input's current position. While it lives it is its decode's data
// source: the bit reader, data_byte() and read_data() take their bytes from it, and a
// data error is reported at its position. The end of the data is reported once; bytes past it
// read as EOF. On leaving, the input is positioned after the last byte handed out.
class BufferedReader {
public:
    static constexpr size_t kBlockBytes = 65536;

    explicit BufferedReader(DecodeState& state);
    ~BufferedReader();
    BufferedReader(const BufferedReader&) = delete;
    BufferedReader& operator=(const BufferedReader&) = delete;

    int byte() {
        if (next_ < size_) return block_[next_++];
        return refill() ? block_[next_++] : -1;
    }
    // Copies up to `bytes` bytes; fewer only at the end of the data.
    size_t read(void* destination, size_t bytes);
    void seek(int64_t offset);
    void skip(int64_t bytes) { seek(tell() + bytes); }
    int64_t tell() const { return block_start_ + static_cast<int64_t>(next_); }
    // A read has gone past the end of the data since the last seek.
    bool at_end() const { return ended_; }

private:
    bool refill();

    DecodeState& state_;
    std::unique_ptr<uint8_t[]> block_;
    size_t size_ = 0, next_ = 0;
    int64_t block_start_ = 0;  // input offset of block_[0]
    int64_t stream_at_ = 0;    // where the input stream stands
    bool ended_ = false;
    BufferedReader* previous_;
};

// The decode's reader in use, or null.
BufferedReader* active_reader(DecodeState& state);

// Through the active reader when there is one, else straight from the input.
int data_byte(DecodeState& state);  // EOF (-1) at end of data
size_t read_data(DecodeState& state, void* destination, size_t bytes);
// 16 bits in the current byte order; 0xFFFF (or a partly filled value) at the end of data.
unsigned data_u16(DecodeState& state);

}  // namespace pelraw
