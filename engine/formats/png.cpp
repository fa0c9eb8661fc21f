// PNG through libpng. Its errors jump back to the setjmp in read_png: the frames in between
// hold nothing that needs destroying.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/base/size_claims.h"
#include "engine/formats/decoders.h"
#include "engine/jpeg/metadata.h"

namespace pelraw {

namespace {

// Deflate codes at most 258 bytes in a length and distance pair of two bits or more.
constexpr int64_t kMostDeflateRatio = 1032;
constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";

uint32_t big_endian_32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Samples per pixel of a colour type (palette indexes count as one).
int samples_of(int colour_type) {
    switch (colour_type) {
        case 0: return 1;
        case 2: return 3;
        case 3: return 1;
        case 4: return 2;
        case 6: return 4;
    }
    return 0;
}

struct Reader {
    const uint8_t* data;
    size_t size, at;
    char message[160];
};

void read_bytes(png_structp png, png_bytep out, png_size_t count) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    if (count > reader->size - reader->at) png_error(png, "the file ends early");
    std::memcpy(out, reader->data + reader->at, count);
    reader->at += count;
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof reader->message, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// What the caller keeps of the header and the rows it reads into.
struct Layout {
    png_uint_32 width = 0, height = 0;
    int channels = 0, bits = 0;
};

// Reads the header into `layout`, then (after `allocate` made room) the rows and the chunks
// after them. False with the reason in the reader's message.
bool read_png(png_structp png, png_infop info, Layout& layout,
              bool (*allocate)(void*, const Layout&), void* context, std::vector<png_bytep>* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_set_expand(png);  // palettes and low depths to 8 bits, transparency to alpha
    png_set_gray_to_rgb(png);
    if (png_get_bit_depth(png, info) == 16) png_set_swap(png);  // host order (little end)
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    layout.width = png_get_image_width(png, info);
    layout.height = png_get_image_height(png, info);
    layout.channels = png_get_channels(png, info);
    layout.bits = png_get_bit_depth(png, info);
    if (!allocate(context, layout)) return false;
    png_read_image(png, rows->data());
    png_read_end(png, info);
    return true;
}

}  // namespace

bool png_claim(const uint8_t* data, size_t size, ImageClaim& claim, std::string& error) {
    // The signature, then the IHDR chunk: length, type, width, height, depth, colour type.
    if (size < 33 || std::memcmp(data + 12, "IHDR", 4) != 0) {
        error = "no PNG header";
        return false;
    }
    const int64_t width = big_endian_32(data + 16), height = big_endian_32(data + 20);
    const int samples = samples_of(data[25]);
    if (!samples) {
        error = "unknown PNG colour type " + std::to_string(data[25]);
        return false;
    }
    claim.header_read = true;
    error = refuse_size_claim(width, height, int64_t{samples} * data[24], kMostDeflateRatio,
                              static_cast<int64_t>(size));
    claim.width = static_cast<int>(width);
    claim.height = static_cast<int>(height);
    return error.empty();
}

bool png_size(const char* path, int& width, int& height) {
    const std::vector<uint8_t> head = file_head(path, 33);
    if (head.size() < 33 || std::memcmp(head.data() + 12, "IHDR", 4) != 0) return false;
    width = static_cast<int>(std::min<uint32_t>(big_endian_32(&head[16]), INT32_MAX));
    height = static_cast<int>(std::min<uint32_t>(big_endian_32(&head[20]), INT32_MAX));
    return true;
}

bool png_decode(const uint8_t* data, size_t size, DecodedImage& image, std::string& error) {
    ImageClaim claim;
    if (!png_claim(data, size, claim, error)) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "not enough memory";
        return false;
    }
    Reader reader{data, size, 8, {}};
    png_set_sig_bytes(png, 8);
    png_set_read_fn(png, &reader, read_bytes);
    png_set_error_fn(png, &reader, on_error, on_warning);
    png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
    png_set_chunk_malloc_max(png, 16 << 20);

    struct Context {
        DecodedImage* image;
        std::string* error;
        std::vector<png_bytep>* rows;
        PictureRows writer;
        std::vector<uint8_t> buffer;
    } context{&image, &error, nullptr, {}, {}};
    std::vector<png_bytep> rows;
    context.rows = &rows;
    auto allocate = [](void* opaque, const Layout& layout) {
        auto& c = *static_cast<Context*>(opaque);
        const size_t row_bytes = size_t{layout.width} * layout.channels * layout.bits / 8;
        try {
            c.buffer.resize(row_bytes * layout.height);
            c.rows->resize(layout.height);
        } catch (const std::bad_alloc&) {
            *c.error = "not enough memory";
            return false;
        }
        for (png_uint_32 y = 0; y < layout.height; y++) (*c.rows)[y] = &c.buffer[y * row_bytes];
        return true;
    };
    Layout layout;
    const bool read = read_png(png, info, layout, allocate, &context, &rows);
    if (read) {
        png_bytep profile = nullptr;
        png_charp name = nullptr;
        png_uint_32 profile_size = 0;
        int compression = 0;
        if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_size))
            image.icc = icc_segments_of(profile, profile_size);
        png_bytep exif = nullptr;
        png_uint_32 exif_size = 0;
        if (png_get_eXIf_1(png, info, &exif_size, &exif))
            image.exif = exif_payload_of_tiff(exif, exif_size);
        png_textp texts = nullptr;
        int count = 0;
        png_get_text(png, info, &texts, &count);
        for (int i = 0; i < count; i++)
            if (std::strcmp(texts[i].key, kXmpKeyword) == 0 && texts[i].itxt_length)
                image.xmp = xmp_segments_of(reinterpret_cast<uint8_t*>(texts[i].text),
                                            texts[i].itxt_length);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read) {
        if (error.empty()) error = reader.message[0] ? reader.message : "cannot decode";
        return false;
    }
    if (!context.writer.start(image.picture, static_cast<int>(layout.width),
                              static_cast<int>(layout.height), layout.channels, layout.bits, error))
        return false;
    for (png_uint_32 y = 0; y < layout.height; y++)
        context.writer.put(static_cast<int>(y), rows[y]);
    return true;
}

}  // namespace pelraw
