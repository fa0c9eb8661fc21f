// Pieces of the TIFF directory reader shared by its files (tiff.cpp, tiff_blocks.cpp,
// tiff_choice.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {

// Containers reached through other containers can nest without using directory slots:
// every reader that may recurse counts on this depth and gives up past it.
constexpr int kMaxContainerDepth = 24;

// Bytes per value of each TIFF type 0..13; other types count as one byte.
unsigned tiff_type_size(unsigned type);

// Reads like fgets: at most size - 1 bytes, up to and including a newline; NUL-terminated.
void read_text_line(DecodeState& state, char* text, int size);

// Truncates toward zero into 0..4294967295 (out-of-range values saturate).
uint32_t truncate_to_u32(double value);

// Chooses the raw image, its loader and the thumbnail among the directories read
// (tiff_choice.cpp).
void choose_images(DecodeState& state);

// Vendor blocks met inside directories (tiff_blocks.cpp).
void read_ixpress_header(DecodeState& state, uint32_t imacon_length);
void read_sinar_text(DecodeState& state, uint32_t count);
void read_hasselblad_directory(DecodeState& state);
// Deciphers the Sony private block and reads it as a directory.
void read_sony_private_block(DecodeState& state, uint32_t offset, uint32_t length, uint32_t key);

}  // namespace pelraw
