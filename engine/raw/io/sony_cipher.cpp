/*
 * Deciphers data with a keystream: seed expands a 32-bit key into a 127-word pad, and apply
 * regenerates one pad word per 4-byte group and XORs it into the data.
 */
#include "engine/raw/io/sony_cipher.h"

namespace pelraw {

void SonyKeystream::seed(uint32_t key) {
    uint32_t* pad = pad_;
    for (int p = 0; p < 4; p++) pad[p] = key = key * 48828125u + 1;
    pad[3] = pad[3] << 1 | (pad[0] ^ pad[2]) >> 31;
    for (int p = 4; p < 127; p++)
        pad[p] = (pad[p - 4] ^ pad[p - 2]) << 1 | (pad[p - 3] ^ pad[p - 1]) >> 31;
    position_ = 127;
}

void SonyKeystream::apply(uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; i++, position_++) {
        uint32_t& word = pad_[position_ & 127];
        // Over the 128-slot ring, each new word is the XOR of the words 127 and 63 places back.
        word = pad_[(position_ + 1) & 127] ^ pad_[(position_ + 65) & 127];
        // The pad is applied most significant byte first.
        for (int b = 0; b < 4; b++) data[4 * i + b] ^= static_cast<uint8_t>(word >> (24 - 8 * b));
    }
}

}  // namespace pelraw
