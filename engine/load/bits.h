// MSB-first bit reader and the prefix-code trees shared by all loaders.
#pragma once

#include <cstdint>

namespace pelraw {

constexpr int kDecoderPoolSize = 2048;
constexpr int kMaxReadBits = 25;  // the 32-bit buffer only appends whole bytes

// A node with child[0] set is inner; any other node is a leaf (all-zero decodes to 0).
struct DecoderNode {
    DecoderNode* child[2];
    int leaf;
};

// n = -1 resets the reader (also clears a latched marker); n = 0 reads nothing.
// With ff_stuffing set, 0xFF 0x00 is one 0xFF byte and 0xFF then non-zero latches a
// marker: every read returns 0 until the next reset.
unsigned read_bits(int n);

// Zeroes the whole pool: every tree built before becomes invalid.
void reset_decoder_pool();
// Builds one tree from a DHT-layout table (16 counts, then the symbols in code order), rooted
// at the next free node; returns the position after the symbols used. Callers pass level 0.
// The table must hold every symbol its counts claim. Overflowing the pool unwinds with code 2.
const uint8_t* build_decoder(const uint8_t* source, int level);
// Takes one node for builders of their own tree shapes; overflow unwinds with code 2.
DecoderNode* take_decoder_node();
// The node the next tree will start at (only a valid root once a build has taken it).
DecoderNode* next_free_node();
DecoderNode* decoder_pool_root();
int decode_symbol(const DecoderNode* tree);

}  // namespace pelraw
