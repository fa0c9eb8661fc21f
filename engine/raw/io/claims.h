// What a header may claim about the picture: sides that fit 16 bits, an area inside the
// sensor, and no more pixels than the file's data could encode. Checked before any picture
// buffer is allocated, so that a few crafted bytes cannot cost gigabytes or minutes.
#pragma once

#include <cstdint>

#include "engine/raw/state/routines.h"

namespace pelraw {

struct DecodeState;

// A side length of the picture or sensor as the file states it. One that fits 16 bits comes
// back as it is; any other is remembered for the check below and comes back as 65535 (0 when
// negative).
uint16_t claimed_side(DecodeState& state, int64_t value);
// The same for a thumbnail's sides, which only matter when the thumbnail is decoded.
uint16_t claimed_thumb_side(DecodeState& state, int64_t value);

// The least bytes from where `loader` starts reading that any valid stream of the identified
// size takes; 0 when the loader reads nothing of its own.
int64_t least_data_bytes(DecodeState& state, Loader loader);

// True when the identified picture's sides fit 16 bits and a stated active area lies inside
// the sensor. Otherwise one message naming the input, and false.
bool claimed_sides_are_sound(DecodeState& state, bool thumbnail);

// True when the input holds enough data for the picture its header claims, or for the preview
// a thumbnail writer converts. Otherwise one message naming the input ("NAME: image size WxH
// needs more data than the file holds"), and false.
bool data_backs_the_claim(DecodeState& state);

}  // namespace pelraw
