/*
 * Turns the decoded image into an in-memory 8-bit RGB Picture. write_picture sizes the picture
 * from shape_output, then make_output_rows hands over batches of output rows, and copy_row copies
 * each into the picture's first plane, expanding grey to RGB.
 */
#include "engine/raw/picture_output.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/image/picture.h"
#include "engine/raw/output/write_image.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

void copy_row(const uint8_t* in, int width, int colours, uint8_t* out) {
    // Three-colour rows are already RGB bytes; a one-colour value is repeated into all three
    // channels.
    if (colours == 3) {
        std::memcpy(out, in, static_cast<size_t>(width) * 3);
        return;
    }
    for (int col = 0; col < width; col++)
        out[3 * col] = out[3 * col + 1] = out[3 * col + 2] = in[col];
}

}  // namespace

bool write_picture(DecodeState& state, Picture& picture) {
    if (state.output_bits != 8) return false;
    const OutputShape shape = shape_output(state);
    if ((shape.colours != 1 && shape.colours != 3) || shape.width < 1 || shape.height < 1)
        return false;
    if (create_picture(&picture, kFormatRgb, shape.width, shape.height, 0) < 1) return false;
    // The callback may deliver several rows per call, so this counter carries the picture row
    // across calls.
    int row = 0;
    make_output_rows(state, shape, true, [&](const uint8_t* rows, int count) {
        for (int r = 0; r < count; r++, row++)
            copy_row(rows + r * shape.row_bytes, shape.width, shape.colours,
                     picture.plane[0] + static_cast<ptrdiff_t>(row) * picture.stride[0]);
    });
    return true;
}

}  // namespace pelraw
