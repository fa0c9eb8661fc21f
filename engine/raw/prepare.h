// Between identification and loading: what the entry and every other caller of the decoder
// do alike, so that no caller builds a state the others never build.
#pragma once

namespace pelraw {

struct DecodeState;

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

}  // namespace pelraw
