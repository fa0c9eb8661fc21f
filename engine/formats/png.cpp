// PNG through libpng, row by row as it reads the file (an interlaced one is held whole: its
// passes fill every row). Its errors jump back to the setjmp in read_png: the frames in between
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
    ImageSource* source;
    uint64_t at;
    char message[160];
};

void read_bytes(png_structp png, png_bytep out, png_size_t count) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    if (reader->source->read(reader->at, out, count) != count)
        png_error(png, "the file ends early");
    reader->at += count;
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof reader->message, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// What the caller keeps of the header, and where the rows go.
struct Layout {
    png_uint_32 width = 0, height = 0;
    int channels = 0, bits = 0;
};

struct Rows {
    RgbRows* sink;
    std::string* error;
    PictureRows writer;
    std::vector<uint8_t> buffer;  // one row, or every row of an interlaced picture
    std::vector<png_bytep> starts;
};

// Room for one row, or for all of them when the passes need it; false without memory.
bool make_room(Rows& rows, const Layout& layout, bool whole) {
    const size_t row_bytes = size_t{layout.width} * layout.channels * layout.bits / 8;
    const png_uint_32 count = whole ? layout.height : 1;
    try {
        rows.buffer.resize(row_bytes * count);
        rows.starts.resize(count);
    } catch (const std::bad_alloc&) {
        *rows.error = "not enough memory";
        return false;
    }
    for (png_uint_32 y = 0; y < count; y++) rows.starts[y] = &rows.buffer[y * row_bytes];
    return true;
}

// Reads the header into `layout`, hands the rows over, then reads the chunks after them.
// False with the reason in the reader's message, or in the rows' error.
bool read_png(png_structp png, png_infop info, Layout& layout, Rows& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_set_expand(png);  // palettes and low depths to 8 bits, transparency to alpha
    png_set_gray_to_rgb(png);
    if (png_get_bit_depth(png, info) == 16) png_set_swap(png);  // host order (little end)
    const bool interlaced = png_set_interlace_handling(png) > 1;
    png_read_update_info(png, info);
    layout.width = png_get_image_width(png, info);
    layout.height = png_get_image_height(png, info);
    layout.channels = png_get_channels(png, info);
    layout.bits = png_get_bit_depth(png, info);
    if (!make_room(rows, layout, interlaced)) return false;
    const int width = static_cast<int>(layout.width), height = static_cast<int>(layout.height);
    if (interlaced) png_read_image(png, rows.starts.data());
    if (!rows.writer.start(*rows.sink, width, height, layout.channels, layout.bits, *rows.error))
        return false;
    for (png_uint_32 y = 0; y < layout.height; y++) {
        if (!interlaced) png_read_row(png, rows.starts[0], nullptr);
        rows.writer.put(rows.starts[interlaced ? y : 0]);
    }
    png_read_end(png, info);
    return true;
}

void take_metadata(png_structp png, png_infop info, CarriedMetadata& image) {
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
            image.xmp =
                xmp_segments_of(reinterpret_cast<uint8_t*>(texts[i].text), texts[i].itxt_length);
}

// The read and info structures, destroyed however the decode ends.
struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

}  // namespace

bool png_claim(ImageSource& source, ImageClaim& claim, std::string& error) {
    // The signature, then the IHDR chunk: length, type, width, height, depth, colour type.
    uint8_t data[33];
    if (source.read(0, data, sizeof data) < sizeof data || std::memcmp(data + 12, "IHDR", 4) != 0) {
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
                              static_cast<int64_t>(source.size()));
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

bool png_decode(ImageSource& source, RgbRows& sink, CarriedMetadata& metadata, std::string& error) {
    ImageClaim claim;
    if (!png_claim(source, claim, error)) return false;
    PngRead read;
    read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    read.info = read.png ? png_create_info_struct(read.png) : nullptr;
    if (!read.info) {
        error = "not enough memory";
        return false;
    }
    Reader reader{&source, 8, {}};
    png_set_sig_bytes(read.png, 8);
    png_set_read_fn(read.png, &reader, read_bytes);
    png_set_error_fn(read.png, &reader, on_error, on_warning);
    png_set_user_limits(read.png, kMaxImageSide, kMaxImageSide);
    png_set_chunk_malloc_max(read.png, 16 << 20);
    Rows rows{&sink, &error, {}, {}, {}};
    Layout layout;
    if (!read_png(read.png, read.info, layout, rows)) {
        if (error.empty()) error = reader.message[0] ? reader.message : "cannot decode";
        return false;
    }
    take_metadata(read.png, read.info, metadata);
    return true;
}

}  // namespace pelraw
