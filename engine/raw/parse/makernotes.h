// Pieces of the maker-note reader that callers outside makernotes.cpp may need.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelraw {

// The two 256-byte key tables of the enciphered white-balance block (maker-note tags 0x97/0xa7).
struct WhiteBalanceKeys {
    uint8_t by_serial[256];
    uint8_t by_shutter_count[256];
};

// Deciphers `size` bytes in place with the camera serial and the four shutter-count bytes.
void decipher_white_balance(uint8_t* block, size_t size, unsigned serial,
                            const uint8_t shutter_count[4], const WhiteBalanceKeys& keys);

}  // namespace pelraw
