// The decoders behind image_file.h, one per format, and what they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/formats/image_file.h"

namespace pelraw {

// Header-only sizes, from the file at `path`.
bool heif_size(const char* path, int& width, int& height);
bool tiff_size(const char* path, int& width, int& height);
bool png_size(const char* path, int& width, int& height);
bool webp_size(const char* path, int& width, int& height);

// Claims read from the header alone; decodes as stream_image_file.
bool heif_claim(ImageSource& source, ImageClaim& claim, std::string& error);
bool heif_decode(ImageSource& source, RgbRows& sink, CarriedMetadata& metadata, std::string& error);
bool tiff_claim(ImageSource& source, ImageClaim& claim, std::string& error);
bool tiff_decode(ImageSource& source, RgbRows& sink, CarriedMetadata& metadata, std::string& error);
bool png_claim(ImageSource& source, ImageClaim& claim, std::string& error);
bool png_decode(ImageSource& source, RgbRows& sink, CarriedMetadata& metadata, std::string& error);
bool webp_claim(ImageSource& source, ImageClaim& claim, std::string& error);
bool webp_decode(ImageSource& source, RgbRows& sink, CarriedMetadata& metadata, std::string& error);

// Rows of decoded samples made into the rows a sink takes: RGB as it is; grey as RGB;
// 16-bit samples kept at 16 bits; an alpha channel composited on white (8-bit samples at
// 255 x 255 steps, 16-bit ones rounded to 16 bits), so the one rounding to 8 bits is the
// resampler's.
class PictureRows {
public:
    // `channels` 1 to 4 (grey, grey and alpha, RGB, RGBA), `bits` 8 or 16. False when the
    // sink refuses the picture (its reason in `error`).
    bool start(RgbRows& sink, int width, int height, int channels, int bits, std::string& error);
    // The next row: `channels` x width samples, 16-bit ones in host order.
    void put(const void* samples);

private:
    RgbRows* sink_ = nullptr;
    int width_ = 0, channels_ = 0, bits_ = 8;
    bool deep_ = false;
    std::vector<uint8_t> row_;
};

// The remark of a file of several images: "page 1 of 3", "frame 1 of 12".
std::string first_of(const char* what, int count);

// The first `size` bytes of a file, fewer when it is shorter.
std::vector<uint8_t> file_head(const char* path, size_t size);

// An ICC profile equal to a HEIF colour description of primaries, white point and transfer
// curve (H.273 code); empty when it is plain sRGB or the curve has no ICC equivalent here.
std::vector<uint8_t> profile_of_description(const float primaries[8], int transfer,
                                            int primaries_code);

}  // namespace pelraw
