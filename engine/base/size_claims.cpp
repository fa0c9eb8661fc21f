/*
 * Checks a header's claimed picture size against the engine's side limit and the bytes the file
 * holds, returning an empty string to accept or a one-line refusal.
 */
#include "engine/base/size_claims.h"

#include <algorithm>

namespace pelraw {

int64_t least_coded_bytes(int64_t width, int64_t height, int64_t bits, int64_t per_pixels) {
    // The last row is not counted: 4000x3000 at 12 bits per pixel needs 2999 * 4000 * 12 / 1 / 8 =
    // 17,994,000 bytes.
    const int64_t rows = std::max<int64_t>(height - 1, 0);
    return rows * width * bits / std::max<int64_t>(per_pixels, 1) / 8;
}

std::string side_refusal(int64_t side) {
    return "image side " + std::to_string(side) + " is outside 0 to " +
           std::to_string(kMaxImageSide);
}

std::string size_refusal(int64_t width, int64_t height) {
    return "image size " + std::to_string(width) + "x" + std::to_string(height) +
           " needs more data than the file holds";
}

std::string refuse_size_claim(int64_t width, int64_t height, int64_t bits, int64_t per_pixels,
                              int64_t held) {
    for (int64_t side : {width, height})
        if (side < 1 || side > kMaxImageSide) return side_refusal(side);
    if (least_coded_bytes(width, height, bits, per_pixels) > held)
        return size_refusal(width, height);
    return "";
}

}  // namespace pelraw
