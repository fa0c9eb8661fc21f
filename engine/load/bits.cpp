#include "engine/load/bits.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/fatal.h"
#include "engine/load/buffered_reader.h"
#include "engine/load/input.h"
#include "engine/state.h"
#include "engine/messages.h"

namespace pelraw {

namespace {

thread_local EntropyDecoder* installed = nullptr;

}  // namespace

EntropyDecoder& current_decoder() {
    if (installed) return *installed;
    thread_local std::unique_ptr<EntropyDecoder> own = std::make_unique<EntropyDecoder>();
    return *own;
}

DecoderScope::DecoderScope(EntropyDecoder& decoder) : previous_(installed) { installed = &decoder; }

DecoderScope::~DecoderScope() { installed = previous_; }

// The next stream byte; false when a marker ended the stream.
bool EntropyDecoder::next_stream_byte(unsigned& byte) {
    int c = data_byte();
    if (c == EOF) report_data_error();
    byte = c == EOF ? 0xFF : static_cast<unsigned>(c);
    if (!state.ff_stuffing || byte != 0xFF) return true;
    int next = data_byte();
    if (next == 0) return true;  // stuffed 0x00 after a data 0xFF
    if (next == EOF) report_data_error();
    marker_hit_ = true;  // end of file counts as a marker: stops the stream
    return false;
}

unsigned EntropyDecoder::read_bits(int n) {
    if (n == -1) {
        buffer_ = 0;
        count_ = 0;
        marker_hit_ = false;
        return 0;
    }
    if (n <= 0 || marker_hit_) return 0;
    if (n > kMaxReadBits) {  // a length taken from corrupt data
        report_data_error();
        return 0;
    }
    while (count_ < n) {
        unsigned byte;
        if (!next_stream_byte(byte)) return 0;
        buffer_ = (buffer_ << 8) + byte;
        count_ += 8;
    }
    count_ -= n;
    return (buffer_ << (32 - n - count_)) >> (32 - n);
}

void EntropyDecoder::reset_pool() {
    std::memset(static_cast<void*>(pool_), 0, sizeof pool_);
    next_free_ = 0;
}

DecoderNode* EntropyDecoder::take_node() {
    if (next_free_ >= kDecoderPoolSize) {
        err_printf("%s: decoder table overflow\n", state.input_name);
        unwind_to_failure_point(kDecoderOverflow);
    }
    return &pool_[next_free_++];
}

// Depth-first, 0-branch first: canonical codes, shorter first, increasing within a length.
// Recursion stops at level 16, the longest code.
DecoderNode* EntropyDecoder::build_node(const uint8_t* source, int level) {
    DecoderNode* node = take_node();
    int length = 0, sum = 0;
    while (length < 16 && symbol_counter_ >= sum) sum += source[length++];
    if (symbol_counter_ >= sum) return node;  // all symbols placed: an empty node
    if (level < length) {
        node->child[0] = build_node(source, level + 1);
        node->child[1] = build_node(source, level + 1);
    } else {
        node->leaf = source[16 + symbol_counter_++];
    }
    return node;
}

const uint8_t* EntropyDecoder::build(const uint8_t* source, int level) {
    if (level == 0) symbol_counter_ = 0;
    build_node(source, level);
    return source + 16 + symbol_counter_;
}

int EntropyDecoder::decode_symbol(const DecoderNode* tree) {
    while (tree->child[0]) {
        tree = tree->child[read_bits(1)];
        if (!tree) return 0;  // a missing branch acts as an empty node
    }
    return tree->leaf;
}

unsigned read_bits(int n) { return current_decoder().read_bits(n); }
void reset_decoder_pool() { current_decoder().reset_pool(); }
const uint8_t* build_decoder(const uint8_t* source, int level) {
    return current_decoder().build(source, level);
}
DecoderNode* take_decoder_node() { return current_decoder().take_node(); }
DecoderNode* next_free_node() { return current_decoder().next_free_node(); }
DecoderNode* decoder_pool_root() { return current_decoder().pool_root(); }
int decode_symbol(const DecoderNode* tree) { return current_decoder().decode_symbol(tree); }

}  // namespace pelraw
