// What a header may claim about a picture's size, checked before any picture is allocated, so
// that a few crafted bytes cannot cost gigabytes or minutes. The raw decoder and the decoders of
// other image files word and check their claims alike.
#pragma once

#include <cstdint>
#include <string>

namespace pelraw {

constexpr int64_t kMaxImageSide = 65535;  // the sides are 16-bit all through the engine

// The least bytes any valid stream of `width` x `height` pixels takes at `bits` per `per_pixels`
// pixels. The last row may lack its padding in files that are otherwise whole.
int64_t least_coded_bytes(int64_t width, int64_t height, int64_t bits, int64_t per_pixels);

// The refusals, one line each: "image side 100000 is outside 0 to 65535", "image size
// 60000x60000 needs more data than the file holds".
std::string side_refusal(int64_t side);
std::string size_refusal(int64_t width, int64_t height);

// "" when a picture of these sides, coded at no less than `bits` per `per_pixels` pixels, fits
// the engine and `held` bytes; else the refusal.
std::string refuse_size_claim(int64_t width, int64_t height, int64_t bits, int64_t per_pixels,
                              int64_t held);

}  // namespace pelraw
