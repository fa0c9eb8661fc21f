// Photos that come as HEIF, TIFF, PNG or WebP files: told by their content, their claimed size
// checked against the file, decoded through their libraries into a picture the resampler takes,
// with the metadata a JPEG output carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/image/picture.h"

namespace pelraw {

enum class ImageKind { none, heif, tiff, png, webp };

// The kind the first bytes of a file show (a dozen are enough), none for any other file.
ImageKind sniff_image_kind(const uint8_t* head, size_t size);
// "HEIF", "TIFF", "PNG", "WebP"; "" for none.
const char* image_kind_name(ImageKind kind);

// What the header says of the picture that is converted: the primary image of a HEIF file,
// the first page of a TIFF file, the first frame of an animated WebP file.
struct ImageClaim {
    int width = 0, height = 0;  // as the pixels are stored (a HEIF image once turned upright)
    int count = 1;              // pages or frames; top-level images of a HEIF file
    bool header_read = false;   // a refusal is then one of the claimed size
};

// Reads the claim of a file held in memory and checks it against what the file holds; false
// with the reason in `error` (one line). Costs no more than the header's size.
bool read_image_claim(ImageKind kind, const uint8_t* data, size_t size, ImageClaim& claim,
                      std::string& error);

// The stored size of the picture a file of this kind holds (a HEIF image's once turned), read
// from its header alone, as a listing shows it; false when the header does not give it.
bool read_image_size(ImageKind kind, const char* path, int& width, int& height);

struct DecodedImage {
    Picture picture;  // kFormatRgb, or kFormatRgb16 for deep or transparent sources
    // As a JPEG output carries them: an EXIF payload (orientation 1 when the decoder turned the
    // pixels), XMP segments and ICC chunks.
    std::vector<uint8_t> exif;
    std::vector<std::vector<uint8_t>> xmp, icc;
    std::string remark;  // which image was taken, when the file holds several
};

// Decodes the image a claim describes, its claim checked first; false with the reason in
// `error` (one line), the picture then empty. Transparency is composited on white.
bool decode_image_file(ImageKind kind, const uint8_t* data, size_t size, DecodedImage& image,
                       std::string& error);

}  // namespace pelraw
