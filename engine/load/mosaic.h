// Where a sensor site's sample goes in the image buffer.
#pragma once

#include <cstdint>

namespace pelraw {

// Colour index of sensor site (row, col) in image coordinates.
int sensor_colour(int row, int col);

// Stores a sample of image site (row, col); callers check the site lies in the image.
// A site outside the image buffer is dropped.
void store_mosaic_sample(int row, int col, uint16_t value);

}  // namespace pelraw
