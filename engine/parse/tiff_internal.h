// Pieces of the TIFF directory reader shared by its files (tiff.cpp, tiff_blocks.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/parse/parse.h"
#include "engine/state.h"

namespace pelraw {

// Containers reached through other containers can nest without using directory slots;
// every reader that may recurse holds one of these and gives up when it is not ok().
class NestingGuard {
public:
    static constexpr int kMaxDepth = 24;
    NestingGuard() { state.budget.tiff_depth++; }
    ~NestingGuard() { state.budget.tiff_depth--; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    bool ok() const { return state.budget.tiff_depth <= kMaxDepth; }
};

// Bytes per value of each TIFF type 0..13; other types count as one byte.
unsigned tiff_type_size(unsigned type);

// How many values of `type` can still be read before the end of the input: a count
// from the file is never trusted beyond that.
uint32_t values_left(uint32_t count, unsigned type);

// Reads like fgets: at most size - 1 bytes, up to and including a newline; NUL-terminated.
void read_text_line(char* text, int size);

// Truncates toward zero into 0..4294967295 (out-of-range values saturate).
uint32_t truncate_to_u32(double value);

// Vendor blocks met inside directories (tiff_blocks.cpp).
void read_ixpress_header(uint32_t imacon_length);
void read_sinar_text(uint32_t count);
void read_hasselblad_directory();
// Deciphers the Sony private block and reads it as a directory.
void read_sony_private_block(uint32_t offset, uint32_t length, uint32_t key);

}  // namespace pelraw
