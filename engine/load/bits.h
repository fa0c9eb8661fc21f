// MSB-first bit reader and the prefix-code trees shared by all loaders.
#pragma once

#include <cstdint>

namespace pelraw {

constexpr int kDecoderPoolSize = 2048;

struct DecoderNode {
    DecoderNode* child[2];
    int leaf;
};

// n = -1 resets the reader; n = 0 reads nothing. At most 25 bits per call.
unsigned read_bits(int n);

void reset_decoder_pool();
// Builds one tree from a DHT-layout table (16 counts, then symbols); returns the position
// after the symbols used. Overflowing the pool unwinds with code 2.
const uint8_t* build_decoder(const uint8_t* source, int level);
// The tree `build_decoder` filled most recently starts at this node.
DecoderNode* next_free_node();
DecoderNode* decoder_pool_root();
int decode_symbol(const DecoderNode* tree);

}  // namespace pelraw
