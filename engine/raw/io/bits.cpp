#include "engine/raw/io/bits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/base/fatal.h"
#include "engine/raw/io/buffered_reader.h"
#include "engine/raw/io/input.h"
#include "engine/raw/state/state.h"
#include "engine/report/messages.h"

namespace pelraw {

EntropyDecoder& decoder_of(DecodeState& state) {
    std::unique_ptr<EntropyDecoder>& decoder = state.readers.decoder;
    if (!decoder) decoder = std::make_unique<EntropyDecoder>();
    return *decoder;
}

// The next stream byte; false when a marker ended the stream.
bool EntropyDecoder::next_stream_byte(DecodeState& state, unsigned& byte) {
    int c = data_byte(state);
    if (c == EOF) report_data_error(state);
    byte = c == EOF ? 0xFF : static_cast<unsigned>(c);
    if (!state.ff_stuffing || byte != 0xFF) return true;
    int next = data_byte(state);
    if (next == 0) return true;  // stuffed 0x00 after a data 0xFF
    if (next == EOF) report_data_error(state);
    marker_hit_ = true;  // end of file counts as a marker: stops the stream
    return false;
}

unsigned EntropyDecoder::read_bits(DecodeState& state, int n) {
    if (n == -1) {
        buffer_ = 0;
        count_ = 0;
        marker_hit_ = false;
        return 0;
    }
    if (n <= 0 || marker_hit_) return 0;
    if (n > kMaxReadBits) {  // a length taken from corrupt data
        report_data_error(state);
        return 0;
    }
    while (count_ < n) {
        unsigned byte;
        if (!next_stream_byte(state, byte)) return 0;
        buffer_ = (buffer_ << 8) + byte;
        count_ += 8;
    }
    count_ -= n;
    return (buffer_ << (32 - n - count_)) >> (32 - n);
}

void EntropyDecoder::reset_pool() {
    std::memset(static_cast<void*>(pool_), 0, sizeof pool_);
    next_free_ = 0;
    lookup_count_ = 0;
}

DecoderNode* EntropyDecoder::take_node(DecodeState& state) {
    if (next_free_ >= kDecoderPoolSize) {
        err_printf("%s: decoder table overflow\n", state.input_name);
        unwind_to_failure_point(kDecoderOverflow);
    }
    return &pool_[next_free_++];
}

// Depth-first, 0-branch first: canonical codes, shorter first, increasing within a length.
// Recursion stops at level 16, the longest code.
DecoderNode* EntropyDecoder::build_node(DecodeState& state, const uint8_t* source, int level) {
    DecoderNode* node = take_node(state);
    int length = 0, sum = 0;
    while (length < 16 && symbol_counter_ >= sum) sum += source[length++];
    if (symbol_counter_ >= sum) {                    // all symbols placed: an empty node
        if (level > 0) node->lookup = kMissingCode;  // a whole empty tree is no error
        return node;
    }
    if (level < length) {
        node->child[0] = build_node(state, source, level + 1);
        node->child[1] = build_node(state, source, level + 1);
    } else {
        node->leaf = source[16 + symbol_counter_++];
    }
    return node;
}

const uint8_t* EntropyDecoder::build(DecodeState& state, const uint8_t* source, int level) {
    if (level == 0) symbol_counter_ = 0;
    DecoderNode* root = build_node(state, source, level);
    if (level == 0) build_lookup(root);
    return source + 16 + symbol_counter_;
}

void EntropyDecoder::build_lookup(DecoderNode* root) {
    if (lookup_count_ == kLookupTables) return;
    fill_lookup(lookup_[lookup_count_], root, 0, 0);
    root->lookup = ++lookup_count_;
}

// Every entry whose first `depth` bits are `prefix` ends where the walk along them ends.
void EntropyDecoder::fill_lookup(LookupEntry* table, const DecoderNode* node, int depth,
                                 unsigned prefix) {
    if (node && node->child[0] && depth < kLookupBits) {
        fill_lookup(table, node->child[0], depth + 1, prefix << 1);
        fill_lookup(table, node->child[1], depth + 1, prefix << 1 | 1);
        return;
    }
    LookupEntry entry{kResolved, static_cast<uint8_t>(depth), 0};
    if (node && node->child[0])
        entry.node = static_cast<uint16_t>(node - pool_);
    else if (node && node->lookup == kMissingCode)
        entry.node = kMissing;
    else if (node)
        entry.leaf = static_cast<uint8_t>(node->leaf);  // built trees hold byte symbols
    const int free_bits = kLookupBits - depth;
    std::fill_n(table + (prefix << free_bits), size_t{1} << free_bits, entry);
}

namespace {

int leaf_of(DecodeState& state, const DecoderNode* node) {
    if (node->lookup == kMissingCode) report_data_error(state);
    return node->leaf;
}

}  // namespace

int EntropyDecoder::walk(DecodeState& state, const DecoderNode* node) {
    while (node->child[0]) {
        node = node->child[read_bits(state, 1)];
        if (!node) return 0;  // a missing branch acts as an empty node
    }
    return leaf_of(state, node);
}

// A marker stopped the stream inside a code: the bits held are its last, zeros follow.
int EntropyDecoder::walk_held_bits(DecodeState& state, const DecoderNode* node) {
    while (node->child[0]) {
        unsigned bit = 0;
        if (count_ > 0) bit = buffer_ >> --count_ & 1;
        node = node->child[bit];
        if (!node) return 0;
    }
    return leaf_of(state, node);
}

// Same symbols, same bits consumed and same bytes read as walking the tree bit by bit: a byte
// is read only when the bits held cannot finish the code, which is when the walk reads it.
int EntropyDecoder::decode_symbol(DecodeState& state, const DecoderNode* tree) {
    if (tree->lookup <= 0 || marker_hit_) return walk(state, tree);
    const LookupEntry* table = lookup_[tree->lookup - 1];
    for (;;) {
        const int held = std::min(count_, kLookupBits);
        const unsigned bits = held ? buffer_ >> (count_ - held) & ((1u << held) - 1) : 0;
        const LookupEntry& entry = table[bits << (kLookupBits - held)];
        if (entry.length <= held) {
            count_ -= entry.length;
            if (entry.node == kResolved) return entry.leaf;
            if (entry.node != kMissing) return walk(state, pool_ + entry.node);
            report_data_error(state);
            return 0;
        }
        unsigned byte;
        if (!next_stream_byte(state, byte)) return walk_held_bits(state, tree);
        buffer_ = (buffer_ << 8) + byte;
        count_ += 8;
    }
}

unsigned read_bits(DecodeState& state, int n) { return decoder_of(state).read_bits(state, n); }
void reset_decoder_pool(DecodeState& state) { decoder_of(state).reset_pool(); }
const uint8_t* build_decoder(DecodeState& state, const uint8_t* source, int level) {
    return decoder_of(state).build(state, source, level);
}
DecoderNode* take_decoder_node(DecodeState& state) { return decoder_of(state).take_node(state); }
DecoderNode* next_free_node(DecodeState& state) { return decoder_of(state).next_free_node(); }
DecoderNode* decoder_pool_root(DecodeState& state) { return decoder_of(state).pool_root(); }
int decode_symbol(DecodeState& state, const DecoderNode* tree) {
    return decoder_of(state).decode_symbol(state, tree);
}

}  // namespace pelraw
