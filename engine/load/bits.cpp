#include "engine/load/bits.h"

#include <cstdio>
#include <cstring>

#include "engine/fatal.h"
#include "engine/load/input.h"
#include "engine/state.h"
#include "engine/messages.h"

namespace pelraw {

namespace {

struct BitReader {
    uint32_t buffer = 0;  // bits enter at the low end, 8 at a time
    int count = 0;        // unread bits at the low end of buffer
    bool marker_hit = false;
};

BitReader bits;
DecoderNode decoder_pool[kDecoderPoolSize];
int next_free = 0;
int symbol_counter = 0;

// The next stream byte; false when a marker ended the stream.
bool next_stream_byte(unsigned& byte) {
    int c = read_byte();
    if (c == EOF) report_data_error();
    byte = c == EOF ? 0xFF : static_cast<unsigned>(c);
    if (!state.ff_stuffing || byte != 0xFF) return true;
    int next = read_byte();
    if (next == 0) return true;  // stuffed 0x00 after a data 0xFF
    if (next == EOF) report_data_error();
    bits.marker_hit = true;  // end of file counts as a marker: stops the stream
    return false;
}

}  // namespace

unsigned read_bits(int n) {
    if (n == -1) {
        bits = BitReader{};
        return 0;
    }
    if (n <= 0 || bits.marker_hit) return 0;
    if (n > kMaxReadBits) {  // a length taken from corrupt data
        report_data_error();
        return 0;
    }
    while (bits.count < n) {
        unsigned byte;
        if (!next_stream_byte(byte)) return 0;
        bits.buffer = (bits.buffer << 8) + byte;
        bits.count += 8;
    }
    bits.count -= n;
    return (bits.buffer << (32 - n - bits.count)) >> (32 - n);
}

void reset_decoder_pool() {
    std::memset(static_cast<void*>(decoder_pool), 0, sizeof decoder_pool);
    next_free = 0;
}

DecoderNode* take_decoder_node() {
    if (next_free >= kDecoderPoolSize) {
        err_printf("%s: decoder table overflow\n", state.input_name);
        unwind_to_failure_point(kDecoderOverflow);
    }
    return &decoder_pool[next_free++];
}

DecoderNode* next_free_node() { return decoder_pool + next_free; }

DecoderNode* decoder_pool_root() { return decoder_pool; }

namespace {

// Depth-first, 0-branch first: canonical codes, shorter first, increasing within a length.
// Recursion stops at level 16, the longest code.
DecoderNode* build_node(const uint8_t* source, int level) {
    DecoderNode* node = take_decoder_node();
    int length = 0, sum = 0;
    while (length < 16 && symbol_counter >= sum) sum += source[length++];
    if (symbol_counter >= sum) return node;  // all symbols placed: an empty node
    if (level < length) {
        node->child[0] = build_node(source, level + 1);
        node->child[1] = build_node(source, level + 1);
    } else {
        node->leaf = source[16 + symbol_counter++];
    }
    return node;
}

}  // namespace

const uint8_t* build_decoder(const uint8_t* source, int level) {
    if (level == 0) symbol_counter = 0;
    build_node(source, level);
    return source + 16 + symbol_counter;
}

int decode_symbol(const DecoderNode* tree) {
    while (tree->child[0]) {
        tree = tree->child[read_bits(1)];
        if (!tree) return 0;  // a missing branch acts as an empty node
    }
    return tree->leaf;
}

}  // namespace pelraw
