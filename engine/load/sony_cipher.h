// The keystream that Sony uses to scramble raw data and its private metadata block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelraw {

// XORs `count` 4-byte groups of `data` with the keystream. With `start` set the pad is
// seeded afresh from `key`; otherwise it runs on from where the previous call stopped.
void sony_keystream(uint8_t* data, size_t count, int start, uint32_t key);

}  // namespace pelraw
