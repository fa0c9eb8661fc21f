// The keystream that Sony uses to scramble raw data and its private metadata block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelraw {

// One keystream: each loader or parser that deciphers owns its own.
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

}  // namespace pelraw
