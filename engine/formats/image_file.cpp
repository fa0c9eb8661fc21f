/*
 * Routes each image kind to its format's claim, decode and size functions through one table, and
 * tells the kind from a file's first bytes. read_image_claim and read_image_size pick the table
 * entry and reset their outputs first. stream_image_file wraps the decode: it requires the sink to
 * be complete, turns an out-of-memory throw into a reason, clears the metadata on failure and
 * flattens the reason to one line. decode_image_file runs it from memory into a whole picture and
 * releases that picture when the decode fails.
 */
#include "engine/formats/image_file.h"

#include <cstring>
#include <new>

#include "engine/formats/decoders.h"

namespace pelraw {

namespace {

struct Format {
    ImageKind kind;
    const char* name;
    bool (*claim)(ImageSource&, ImageClaim&, std::string&);
    bool (*decode)(ImageSource&, RgbRows&, CarriedMetadata&, std::string&);
    bool (*size)(const char*, int&, int&);
};

// One entry for each kind except none, so format_of gives null for none.
constexpr Format kFormats[] = {
    {ImageKind::heif, "HEIF", heif_claim, heif_decode, heif_size},
    {ImageKind::tiff, "TIFF", tiff_claim, tiff_decode, tiff_size},
    {ImageKind::png, "PNG", png_claim, png_decode, png_size},
    {ImageKind::webp, "WebP", webp_claim, webp_decode, webp_size},
};

const Format* format_of(ImageKind kind) {
    for (const Format& format : kFormats)
        if (format.kind == kind) return &format;
    return nullptr;
}

// The bound is checked first, so a short head never matches and memcmp never reads past it.
bool bytes_at(const uint8_t* head, size_t size, size_t at, const char* text, size_t length) {
    return size >= at + length && std::memcmp(head + at, text, length) == 0;
}

// The major brands of HEIF still images (HEVC, and the generic image brand).
constexpr const char* kHeifBrands[] = {"heic", "heix", "heim", "heis", "mif1", "msf1"};

// A box type at bytes 4 to 7 and a listed brand at bytes 8 to 11, so twelve bytes are enough.
bool is_heif(const uint8_t* head, size_t size) {
    if (!bytes_at(head, size, 4, "ftyp", 4)) return false;
    for (const char* brand : kHeifBrands)
        if (bytes_at(head, size, 8, brand, 4)) return true;
    return false;
}

}  // namespace

ImageKind sniff_image_kind(const uint8_t* head, size_t size) {
    // Lengths are given outright because the signatures contain zero bytes.
    if (bytes_at(head, size, 0, "\x89PNG\r\n\x1a\n", 8)) return ImageKind::png;
    // Both byte orders, with '*' or '+' as the marker.
    if (bytes_at(head, size, 0, "II*\0", 4) || bytes_at(head, size, 0, "MM\0*", 4) ||
        bytes_at(head, size, 0, "II+\0", 4) || bytes_at(head, size, 0, "MM\0+", 4))
        return ImageKind::tiff;
    // Bytes 4 to 7, the RIFF length, are not checked.
    if (bytes_at(head, size, 0, "RIFF", 4) && bytes_at(head, size, 8, "WEBP", 4))
        return ImageKind::webp;
    if (is_heif(head, size)) return ImageKind::heif;
    return ImageKind::none;
}

const char* image_kind_name(ImageKind kind) {
    const Format* format = format_of(kind);
    return format ? format->name : "";
}

bool read_image_claim(ImageKind kind, ImageSource& source, ImageClaim& claim, std::string& error) {
    const Format* format = format_of(kind);
    if (!format) {
        error = "not an image file";
        return false;
    }
    // Reset so that nothing from an earlier claim survives a failure.
    claim = ImageClaim{};
    return format->claim(source, claim, error);
}

bool read_image_claim(ImageKind kind, const uint8_t* data, size_t size, ImageClaim& claim,
                      std::string& error) {
    ImageSource source(data, size);
    return read_image_claim(kind, source, claim, error);
}

bool read_image_size(ImageKind kind, const char* path, int& width, int& height) {
    const Format* format = format_of(kind);
    // Zeroed first, so a failure leaves both at 0.
    width = height = 0;
    return format && format->size(path, width, height) && width > 0 && height > 0;
}

bool stream_image_file(ImageKind kind, ImageSource& source, RgbRows& sink,
                       CarriedMetadata& metadata, std::string& error) {
    const Format* format = format_of(kind);
    metadata = CarriedMetadata{};
    if (!format) {
        error = "not an image file";
        return false;
    }
    bool decoded = false;
    try {
        // A decode that returns true still fails if the sink is not complete.
        decoded = format->decode(source, sink, metadata, error) && sink.complete();
        if (!decoded && error.empty()) error = "cannot decode";
    } catch (const std::bad_alloc&) {
        error = "not enough memory";
    }
    // Nothing partial is carried over from a failed decode.
    if (!decoded) metadata = CarriedMetadata{};
    // A library's message may run over lines; a reason is one.
    for (char& c : error)
        if (static_cast<unsigned char>(c) < ' ') c = ' ';
    return decoded;
}

bool decode_image_file(ImageKind kind, const uint8_t* data, size_t size, DecodedImage& image,
                       std::string& error) {
    image = DecodedImage{};
    ImageSource source(data, size);
    WholePicture whole(image.picture);
    if (stream_image_file(kind, source, whole, image, error)) return true;
    // The picture is released so that a failure leaves it empty.
    release_picture(&image.picture);
    return false;
}

}  // namespace pelraw
