// MSB-first bit reader and the prefix-code trees shared by all loaders.
#pragma once

#include <cstdint>

namespace pelraw {

struct DecodeState;

constexpr int kDecoderPoolSize = 2048;
constexpr int kMaxReadBits = 25;  // the 32-bit buffer only appends whole bytes
// Codes up to this long decode in one table step; longer ones walk their tree from there.
constexpr int kLookupBits = 10;
constexpr int kLookupTables = 8;  // trees built after these many walk bit by bit

// A node with child[0] set is inner; any other node is a leaf (all-zero decodes to 0).
struct DecoderNode {
    DecoderNode* child[2];
    int leaf;
    // On the root of a table-built tree: 1 + its lookup table. kMissingCode on the nodes a
    // table leaves without a symbol (a code the table does not have). 0 otherwise.
    int lookup;
};
constexpr int kMissingCode = -1;

// A loader's own entropy-decoding state: the bit reader and the pool its prefix-code trees
// live in. Each decode owns one, so that two pictures can be decoded at once. About 80 KB:
// allocate it, never put it on a small thread stack. Bytes come from the decode's active
// BufferedReader, else its input (read_byte); the free functions below use the decode's own.
class EntropyDecoder {
public:
    unsigned read_bits(DecodeState& state, int n);
    void reset_pool();
    const uint8_t* build(DecodeState& state, const uint8_t* source, int level);
    DecoderNode* take_node(DecodeState& state);
    DecoderNode* next_free_node() { return pool_ + next_free_; }
    DecoderNode* pool_root() { return pool_; }
    int decode_symbol(DecodeState& state, const DecoderNode* tree);

private:
    // One table step: `length` bits resolve to `leaf`, or lead to pool node `node` when the
    // code is longer than the table.
    struct LookupEntry {
        uint16_t node;
        uint8_t length;
        uint8_t leaf;
    };
    static constexpr uint16_t kResolved = 0xFFFF;
    static constexpr uint16_t kMissing = 0xFFFE;

    bool next_stream_byte(DecodeState& state, unsigned& byte);
    DecoderNode* build_node(DecodeState& state, const uint8_t* source, int level);
    void build_lookup(DecoderNode* root);
    void fill_lookup(LookupEntry* table, const DecoderNode* node, int depth, unsigned prefix);
    int walk(DecodeState& state, const DecoderNode* node);
    int walk_held_bits(DecodeState& state, const DecoderNode* node);

    uint32_t buffer_ = 0;  // bits enter at the low end, 8 at a time
    int count_ = 0;        // unread bits at the low end of buffer_
    bool marker_hit_ = false;
    DecoderNode pool_[kDecoderPoolSize] = {};
    int next_free_ = 0;
    int symbol_counter_ = 0;
    LookupEntry lookup_[kLookupTables][1 << kLookupBits] = {};
    int lookup_count_ = 0;
};

// The decode's own decoder, made on first use: a decode on another thread has its own.
EntropyDecoder& decoder_of(DecodeState& state);

// n = -1 resets the reader (also clears a latched marker); n = 0 reads nothing.
// With ff_stuffing set, 0xFF 0x00 is one 0xFF byte and 0xFF then non-zero latches a
// marker: every read returns 0 until the next reset.
unsigned read_bits(DecodeState& state, int n);

// Zeroes the whole pool: every tree built before becomes invalid.
void reset_decoder_pool(DecodeState& state);
// Builds one tree from a DHT-layout table (16 counts, then the symbols in code order), rooted
// at the next free node; returns the position after the symbols used. Callers pass level 0.
// The table must hold every symbol its counts claim. Overflowing the pool unwinds with code 2.
const uint8_t* build_decoder(DecodeState& state, const uint8_t* source, int level);
// Takes one node for builders of their own tree shapes; overflow unwinds with code 2.
DecoderNode* take_decoder_node(DecodeState& state);
// The node the next tree will start at (only a valid root once a build has taken it).
DecoderNode* next_free_node(DecodeState& state);
DecoderNode* decoder_pool_root(DecodeState& state);
// A code the table does not have decodes as 0 and is reported as corrupt data.
int decode_symbol(DecodeState& state, const DecoderNode* tree);

}  // namespace pelraw
