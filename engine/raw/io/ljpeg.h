// Lossless-JPEG stream header and row decoder.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/raw/io/bits.h"

namespace pelraw {

struct DecodeState;

constexpr int kNoRestartInterval = 2147483647;

struct LosslessJpegHeader {
    int precision, rows, columns, components, predictor, restart_interval;
    int column0_predictor[4];
    const DecoderNode* tables[4];
    std::unique_ptr<uint16_t[]> row_buffer;  // two rows of columns * components samples
    int row_capacity;  // samples per row allocated: a caller that widens columns stays inside
};

// 1 on success, 0 when the data is not a usable lossless JPEG. A usable stream has a
// frame header with 1 to 4 components and a precision of 1 to 16 bits; a decodable one
// (header_only 0) also has at least one column. header_only skips tables and buffer.
int ljpeg_start(DecodeState& state, LosslessJpegHeader& header, int header_only);
int decode_difference(DecodeState& state, const DecoderNode* tree);
// Decodes row r (from 0) of a stream started with header_only 0; the samples stay valid
// until the row after next is decoded.
const uint16_t* decode_lossless_row(DecodeState& state, int r, LosslessJpegHeader& header);

}  // namespace pelraw
