// The decoded image as an 8-bit RGB picture in memory, for callers that resample it rather
// than write it to a file.
#pragma once

namespace pelraw {

struct DecodeState;
struct Picture;

// Makes `picture` (kFormatRgb) of the rows the image writer would write, a one-colour image
// as grey RGB. False when the output is not 8 bits with one or three colours, or the picture
// cannot be made.
bool write_picture(DecodeState& state, Picture& picture);

}  // namespace pelraw
