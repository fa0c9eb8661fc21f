#include "engine/raw/io/ljpeg.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "engine/raw/io/input.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

constexpr int kSegmentBufferSize = 65536;
constexpr int kDhtTableBytes = 16 + 16 * 255;  // counts, then at most 255 symbols per length
constexpr int kMaxComponents = 4;
constexpr int kMaxPrecision = 16;
constexpr unsigned kTagStartOfImage = 0xD8;
constexpr unsigned kTagBaselineFrame = 0xFFC0, kTagLosslessFrame = 0xFFC3;
constexpr unsigned kTagHuffmanTables = 0xFFC4, kTagStartOfScan = 0xFFDA;
constexpr unsigned kTagRestartInterval = 0xFFDD;
constexpr uint32_t kDngLength16Fixed = 0x01010000;  // DNG 1.1 dropped the extra 16 bits

// One segment's data as read; bytes past its end read as 0.
struct Segment {
    const uint8_t* data;
    int length;
    int at(int i) const { return i < length ? data[i] : 0; }
};

bool read_frame_header(DecodeState& state, LosslessJpegHeader& header, const Segment& s,
                       unsigned tag) {
    if (s.length < 6) return false;
    header.precision = s.at(0);
    header.rows = s.at(1) << 8 | s.at(2);
    header.columns = s.at(3) << 8 | s.at(4);
    header.components = s.at(5) + (tag == kTagLosslessFrame && s.at(7) == 0x21);
    // Old writers count a length of 9 but put one more byte after it.
    if (s.length == 7 && state.dng_version == 0) read_byte(state);
    return true;
}

// Builds each table of a DHT segment; a symbol a table lacks decodes as 0.
void read_huffman_tables(DecodeState& state, LosslessJpegHeader& header, const Segment& s) {
    int position = 0;
    while (position < s.length && s.data[position] < kMaxComponents) {
        int t = s.data[position++];
        uint8_t table[kDhtTableBytes] = {};
        for (int i = 0; i < kDhtTableBytes && position + i < s.length; i++)
            table[i] = s.data[position + i];
        header.tables[t] = next_free_node(state);
        position += static_cast<int>(build_decoder(state, table, 0) - table);
    }
}

// 1: go on, 0: not usable, 2: the scan header ended the walk.
int read_segment(DecodeState& state, LosslessJpegHeader& header, int header_only, uint8_t* buffer) {
    uint8_t marker[4];
    if (read_input(state, marker, 4) != 4) return 0;
    unsigned tag = marker[0] << 8 | marker[1];
    int length = (marker[2] << 8 | marker[3]) - 2;
    if (tag <= 0xFF00 || length < 0) return 0;
    if (read_input(state, buffer, length) != static_cast<size_t>(length)) return 0;
    Segment s{buffer, length};
    switch (tag) {
        case kTagBaselineFrame:
        case kTagLosslessFrame: return read_frame_header(state, header, s, tag) ? 1 : 0;
        case kTagHuffmanTables:
            if (!header_only) read_huffman_tables(state, header, s);
            return 1;
        case kTagStartOfScan:
            if (s.length < 1 || 1 + 2 * s.at(0) >= s.length) return 0;
            header.predictor = s.at(1 + 2 * s.at(0));
            return 2;
        case kTagRestartInterval:
            header.restart_interval = s.at(0) << 8 | s.at(1);
            return s.length >= 2 && header.restart_interval > 0 ? 1 : 0;
        default: return 1;
    }
}

bool usable(const LosslessJpegHeader& header, int header_only) {
    if (header.components < 1 || header.components > kMaxComponents) return false;
    if (header.precision < 1 || header.precision > kMaxPrecision) return false;
    return header_only || header.columns > 0;
}

}  // namespace

int ljpeg_start(DecodeState& state, LosslessJpegHeader& header, int header_only) {
    reset_decoder_pool(state);
    header = LosslessJpegHeader{};
    for (const DecoderNode*& table : header.tables) table = decoder_pool_root(state);
    header.restart_interval = kNoRestartInterval;

    uint8_t start[2];
    if (read_input(state, start, 2) != 2 || start[1] != kTagStartOfImage) return 0;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kSegmentBufferSize]);
    fail_out_of_memory(state, buffer.get(), "ljpeg_start()");
    int step;
    while ((step = read_segment(state, header, header_only, buffer.get())) == 1) {
    }
    if (step == 0 || !usable(header, header_only)) return 0;
    if (header_only) return 1;

    if (header.components == 4) {  // two luma samples share table 0, two chroma table 1
        header.tables[2] = header.tables[3] = header.tables[1];
        header.tables[1] = header.tables[0];
    }
    header.row_capacity = header.columns * header.components;
    header.row_buffer.reset(new (std::nothrow) uint16_t[2 * header.row_capacity]());
    fail_out_of_memory(state, header.row_buffer.get(), "ljpeg_start()");
    state.ff_stuffing = 1;
    return 1;
}

int decode_difference(DecodeState& state, const DecoderNode* tree) {
    int length = decode_symbol(state, tree);
    if (length == 16 && (state.dng_version == 0 || state.dng_version >= kDngLength16Fixed))
        return -32768;
    if (length == 0) return 0;
    if (length > 16) {  // no such category: the data is damaged
        report_data_error(state);
        return 0;
    }
    int diff = static_cast<int>(read_bits(state, length));
    if ((diff & (1 << (length - 1))) == 0) diff -= (1 << length) - 1;
    return diff;
}

namespace {

// Skips to the next restart marker (any of 0xFFD0..0xFFDF) or the end of the file. An
// interval ends right before its marker (fill bytes 0xFF aside): data skipped on the way
// means the marker came early or late, and the samples around it are damaged.
void skip_to_restart_marker(DecodeState& state) {
    unsigned marker = 0;
    bool skipped_data = false;
    for (int c; (c = read_byte(state)) != EOF;) {
        marker = (marker << 8 | static_cast<unsigned>(c)) & 0xFFFF;
        if (marker >> 4 == 0xFFD) break;
        if (c != 0xFF) skipped_data = true;
    }
    if (skipped_data) report_data_error(state);
    read_bits(state, -1);
}

int apply_predictor(int selection, int pred, int up, int upleft) {
    switch (selection) {
        case 1: return pred;
        case 2: return up;
        case 3: return upleft;
        case 4: return pred + up - upleft;
        case 5: return pred + ((up - upleft) >> 1);
        case 6: return up + ((pred - upleft) >> 1);
        case 7: return (pred + up) >> 1;
        default: return 0;
    }
}

}  // namespace

const uint16_t* decode_lossless_row(DecodeState& state, int r, LosslessJpegHeader& h) {
    if (!h.row_buffer || h.components < 1 || h.components > kMaxComponents || h.precision < 1 ||
        h.precision > kMaxPrecision)
        return nullptr;
    const int columns = std::min(h.columns, h.row_capacity / h.components);
    const int width = columns * h.components;
    if (h.restart_interval > 0 && static_cast<int64_t>(r) * h.columns % h.restart_interval == 0) {
        for (int& p : h.column0_predictor) p = 1 << (h.precision - 1);
        if (r > 0) skip_to_restart_marker(state);
    }
    uint16_t* row = h.row_buffer.get() + (r & 1) * width;
    const uint16_t* previous = h.row_buffer.get() + (~r & 1) * width;
    const bool luma_pair = h.components == 4;  // Y1 Y2 Cb Cr: the two lumas predict each other
    for (int col = 0, i = 0; col < columns; col++) {
        for (int c = 0; c < h.components; c++, i++) {
            int diff = decode_difference(state, h.tables[c]);
            int pred;
            if (luma_pair && c < 2 && (col | c)) {
                pred = row[i - (c == 0 ? 3 : 1)];
            } else if (col > 0) {
                pred = row[i - h.components];
            } else {
                pred = h.column0_predictor[c];
                // Wraps like the 16-bit samples it predicts instead of overflowing.
                h.column0_predictor[c] =
                    static_cast<int>(static_cast<unsigned>(pred) + static_cast<unsigned>(diff));
            }
            if (r > 0 && col > 0)
                pred = apply_predictor(h.predictor, pred, previous[i], previous[i - h.components]);
            row[i] = static_cast<uint16_t>(pred + diff);
            if (row[i] >> h.precision) report_data_error(state);
        }
    }
    return row;
}

}  // namespace pelraw
