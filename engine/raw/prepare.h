// Between identification and loading: what the entry and every other caller of the decoder
// do alike, so that no caller builds a state the others never build.
#pragma once

namespace pelraw {

struct DecodeState;
struct PictureSides;

// The output's orientation: the -t choice when given, else the file's, with container angles
// turned into flip codes.
void settle_orientation(DecodeState& state);

// The thumbnail is decoded like a raw image when a loader reads it: its place and size
// become the image's. False when a thumbnail writer copies it instead (chosen here).
bool take_thumbnail_as_image(DecodeState& state);

// Image sides rounded up to even for the loaders that need it (the thumbnail's sides are
// bounded as thumbnails are).
void round_sides_for_loader(DecodeState& state, bool thumbnail);

// Refuses sides no camera has (reported); otherwise sizes the working buffer: halved when
// the picture is binned, denoised or corrected for aberration.
bool size_buffers(DecodeState& state, bool thumbnail);

// The sides of the picture a decode of the identified input gives, upright as written:
// binned when `half_size` and the sensor has a mosaic, and with `reshape` (unless -j, -d or -D)
// a 45-degree layout turned and non-square pixels stretched. A three-layer sensor's crop is
// read while it decodes and is not in them.
PictureSides decoded_sides(const DecodeState& state, bool half_size, bool reshape);

}  // namespace pelraw
