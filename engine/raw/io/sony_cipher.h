// The keystream that Sony uses to scramble raw data and its private metadata block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelraw {

// One keystream: a decoding job owns its own, so that jobs can run at once.
class SonyKeystream {
public:
    explicit SonyKeystream(uint32_t key) { seed(key); }
    // XORs `count` 4-byte groups of `data` with the stream, going on from the previous call
    // (a scrambled row continues the stream of the row before).
    void apply(uint8_t* data, size_t count);
    void seed(uint32_t key);

private:
    uint32_t pad_[128] = {};
    unsigned position_ = 0;
};

// The same over the calling thread's own stream. With `start` set the pad is seeded afresh
// from `key`; otherwise it runs on from where the previous call stopped.
void sony_keystream(uint8_t* data, size_t count, int start, uint32_t key);

}  // namespace pelraw
