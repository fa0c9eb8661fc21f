#include "engine/load/sony_cipher.h"

namespace pelraw {

namespace {

// Kept between calls: a scrambled row continues the stream of the row before.
uint32_t pad[128];
unsigned position;

void seed_pad(uint32_t key) {
    for (int p = 0; p < 4; p++) pad[p] = key = key * 48828125u + 1;
    pad[3] = pad[3] << 1 | (pad[0] ^ pad[2]) >> 31;
    for (int p = 4; p < 127; p++)
        pad[p] = (pad[p - 4] ^ pad[p - 2]) << 1 | (pad[p - 3] ^ pad[p - 1]) >> 31;
    position = 127;
}

}  // namespace

void sony_keystream(uint8_t* data, size_t count, int start, uint32_t key) {
    if (start) seed_pad(key);
    for (size_t i = 0; i < count; i++, position++) {
        uint32_t& word = pad[position & 127];
        word = pad[(position + 1) & 127] ^ pad[(position + 65) & 127];
        // The pad is applied most significant byte first.
        for (int b = 0; b < 4; b++) data[4 * i + b] ^= static_cast<uint8_t>(word >> (24 - 8 * b));
    }
}

}  // namespace pelraw
