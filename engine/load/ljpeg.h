// Lossless-JPEG stream header and row decoder.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/load/bits.h"

namespace pelraw {

struct LosslessJpegHeader {
    int precision, rows, columns, components, predictor, restart_interval;
    int column0_predictor[4];
    const DecoderNode* tables[4];
    std::unique_ptr<uint16_t[]> row_buffer;  // two rows of columns * components samples
};

// 1 on success, 0 when the data is not a usable lossless JPEG.
int ljpeg_start(LosslessJpegHeader& header, int header_only);
int decode_difference(const DecoderNode* tree);
// Decodes row r; the samples stay valid until the row after next is decoded.
const uint16_t* decode_lossless_row(int r, LosslessJpegHeader& header);

}  // namespace pelraw
