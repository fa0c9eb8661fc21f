// Where a sensor site's sample goes in the image buffer.
#pragma once

#include <cstdint>

namespace pelraw {

struct DecodeState;

// Colour index of sensor site (row, col) in image coordinates.
int sensor_colour(DecodeState& state, int row, int col);

// Stores a sample of image site (row, col); callers check the site lies in the image.
// A site outside the image buffer is dropped.
void store_mosaic_sample(DecodeState& state, int row, int col, uint16_t value);

// Sites that read zero take the mean of the non-zero sites of their colour within two
// rows and columns (sensors whose dead sites read 0).
void repair_zero_sites(DecodeState& state);

}  // namespace pelraw
