// Photos that come as HEIF, TIFF, PNG or WebP files: told by their content, their claimed size
// checked against the file from its header alone, decoded through their libraries row by row
// into what the resampler takes, with the metadata a JPEG output carries.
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

// The bytes of an image file for its decoder: held in memory, or read by position from an open
// descriptor (its offset left alone), so a decoder reads what it asks for and no more.
class ImageSource {
public:
    ImageSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Not closed here. False with the system's reason in `error` when its size is unknown.
    bool open(int fd, std::string& error);
    uint64_t size() const { return size_; }
    // Up to `count` bytes from `offset`: fewer past the end or on a read error.
    size_t read(uint64_t offset, void* out, size_t count);
    // The whole file, for a library that decodes from memory (a descriptor's read once); null
    // with the system's reason in `error`.
    const uint8_t* whole(std::string& error);

private:
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    int fd_ = -1;
    std::vector<uint8_t> held_;  // a descriptor's bytes: read ahead, or the whole file
    uint64_t held_at_ = 0;
    bool whole_held_ = false;
};

// What the header says of the picture that is converted: the primary image of a HEIF file,
// the first page of a TIFF file, the first frame of an animated WebP file.
struct ImageClaim {
    int width = 0, height = 0;  // as the pixels are stored (a HEIF image once turned upright)
    int count = 1;              // pages or frames; top-level images of a HEIF file
    bool header_read = false;   // a refusal is then one of the claimed size
};

// Reads the claim of a file from its header and checks it against the file's size; false with
// the reason in `error` (one line). Reads no more than the header.
bool read_image_claim(ImageKind kind, ImageSource& source, ImageClaim& claim, std::string& error);
bool read_image_claim(ImageKind kind, const uint8_t* data, size_t size, ImageClaim& claim,
                      std::string& error);

// The stored size of the picture a file of this kind holds (a HEIF image's once turned), read
// from its header alone, as a listing shows it; false when the header does not give it.
bool read_image_size(ImageKind kind, const char* path, int& width, int& height);

// As a JPEG output carries them: an EXIF payload (orientation 1 when the decoder turned the
// pixels), XMP segments and ICC chunks.
struct CarriedMetadata {
    std::vector<uint8_t> exif;
    std::vector<std::vector<uint8_t>> xmp, icc;
    std::string remark;  // which image was taken, when the file holds several
};

// Decodes the image a claim describes, its claim checked first, handing its rows to `sink` as
// they are made: kFormatRgb, or kFormatRgb16 for deep or transparent sources, transparency
// composited on white, upright. False with the reason in `error` (one line); rows the sink
// took are then of no use.
bool stream_image_file(ImageKind kind, ImageSource& source, RgbRows& sink,
                       CarriedMetadata& metadata, std::string& error);

struct DecodedImage : CarriedMetadata {
    Picture picture;
};

// stream_image_file into a whole picture, from memory; the picture empty after a failure.
bool decode_image_file(ImageKind kind, const uint8_t* data, size_t size, DecodedImage& image,
                       std::string& error);

}  // namespace pelraw
