// TIFF through libtiff, reading the file as it goes. RGB and grey strips or tiles of 8 or 16
// bits are read as they are, row by row or a band of tiles at a time (16-bit ones averaged at
// 16 bits), and turned upright by the file's orientation tag (held whole only then); every
// other layout (palettes, YCbCr, CMYK, planes) through libtiff's RGBA reader, whole, at 8
// bits, which turns it upright itself
// where it can (mirrored and flipped orientations). The tags that describe the photo become its
// EXIF block.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/size_claims.h"
#include "engine/formats/decoders.h"
#include "engine/formats/tiff_exif.h"
#include "engine/jpeg/metadata.h"

namespace pelraw {

namespace {

// Passed to libtiff as its largest single allocation (2^30 bytes), and read_tiles refuses any tile
// bigger than this, so one tile buffer never exceeds it.
constexpr tmsize_t kMostSingleAllocation = tmsize_t{1} << 30;

// The most a compression packs: raw bits per coded bit.
struct Packing {
    int compression;
    int64_t ratio;
};
// Looked up by packing_of. claim_of hands the ratio, with the file's size, to refuse_size_claim,
// which weighs the pixels a header claims against what its bytes could code.
constexpr Packing kPackings[] = {
    {COMPRESSION_NONE, 1},
    {COMPRESSION_PACKBITS, 64},         // 128 bytes from a run of two
    {COMPRESSION_LZW, 3641},            // a 12-bit code for up to 4096 bytes, at best
    {COMPRESSION_ADOBE_DEFLATE, 1032},  // 258 bytes from two bits
    {COMPRESSION_DEFLATE, 1032},
    {COMPRESSION_JPEG, 128 * 24},  // two codes per 8 x 8 block
};
// Any compression missing from the table gets this ratio: 4096 * 48 = 196608, looser than every
// listed one.
constexpr int64_t kUnknownPacking = 4096 * 48;  // a bit per 4096 pixels of 48 bits

// A linear scan where the first match wins. For example, COMPRESSION_LZW gives 3641, and an
// unlisted code such as COMPRESSION_CCITTFAX4 gives kUnknownPacking.
int64_t packing_of(int compression) {
    for (const Packing& packing : kPackings)
        if (packing.compression == compression) return packing.ratio;
    return kUnknownPacking;
}

// The handle libtiff passes back to every callback. It holds the source, the current read offset
// `at`, and the first error message. It must outlive the TIFF it was opened with. tiff_claim and
// tiff_decode declare it first, so the Tiff is closed before it.
struct Client {
    ImageSource* source;
    toff_t at;
    std::string message;
};

// Reads at the current offset and advances only by the bytes actually got, so a short read near
// the end leaves `at` where the data stopped. A negative count reads nothing.
tmsize_t read_source(thandle_t handle, void* out, tmsize_t count) {
    auto* client = static_cast<Client*>(handle);
    if (count < 0) return 0;
    const size_t got = client->source->read(client->at, out, static_cast<size_t>(count));
    client->at += got;
    return static_cast<tmsize_t>(got);
}

// The file is opened read-only, so any write reports zero bytes.
tmsize_t write_nothing(thandle_t, void*, tmsize_t) { return 0; }

// SEEK_SET and any unknown whence count from zero. The new offset is not checked against the size
// here, so reading past the end is left to source->read.
toff_t seek_source(thandle_t handle, toff_t offset, int whence) {
    auto* client = static_cast<Client*>(handle);
    const toff_t base = whence == SEEK_CUR   ? client->at
                        : whence == SEEK_END ? client->source->size()
                                             : 0;
    client->at = base + offset;
    return client->at;
}

// The Client owns nothing to close. Mapping reports failure and mode "rm" asks for none, so every
// byte comes through read_source.
int close_nothing(thandle_t) { return 0; }
toff_t size_of_source(thandle_t handle) { return static_cast<Client*>(handle)->source->size(); }
int map_nothing(thandle_t, void**, toff_t*) { return 0; }
void unmap_nothing(thandle_t, void*, toff_t) {}

// Keeps only the first message, cut by vsnprintf to 159 characters. Later errors are dropped, so
// callers report the earliest cause. Returning 1 marks the error handled.
int keep_error(TIFF*, void* user, const char*, const char* format, va_list arguments) {
    auto* client = static_cast<Client*>(user);
    if (!client->message.empty()) return 1;
    char text[160];
    std::vsnprintf(text, sizeof text, format, arguments);
    client->message = text;
    return 1;
}

// Warnings are discarded; only errors reach client.message.
int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

using Tiff = std::unique_ptr<TIFF, decltype(&TIFFClose)>;

// Returns a null Tiff if the options cannot be allocated or libtiff refuses the header. Callers
// then fall back on client.message. "image" is only the name libtiff uses in its messages.
Tiff open_source(Client& client) {
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                             TIFFOpenOptionsFree);
    if (!options) return Tiff(nullptr, TIFFClose);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_error, &client);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_warning, &client);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMostSingleAllocation);
    return Tiff(
        TIFFClientOpenExt("image", "rm", &client, read_source, write_nothing, seek_source,
                          close_nothing, size_of_source, map_nothing, unmap_nothing, options.get()),
        TIFFClose);
}

// TIFFGetFieldDefaulted also fills the defaults libtiff knows for a tag. `fallback` is returned
// only when the tag is neither set nor defaulted. This only suits tags read as one value through
// one pointer.
template <typename T>
T field_or(TIFF* tiff, ttag_t tag, T fallback) {
    T value = fallback;
    return TIFFGetFieldDefaulted(tiff, tag, &value) == 1 ? value : fallback;
}

struct Layout {
    uint32_t width, height;
    uint16_t samples, bits, photometric, planar, compression, sample_format;
    // Number of extra samples per pixel; it stays 0 when the tag is absent.
    uint16_t extra_count;
    uint16_t extra_kind;  // of the first extra sample
};

// Width and height are 0 when their tags are missing. extra_kind stays 0 unless ExtraSamples lists
// at least one kind.
Layout layout_of(TIFF* tiff) {
    Layout layout{};
    layout.width = field_or<uint32_t>(tiff, TIFFTAG_IMAGEWIDTH, 0);
    layout.height = field_or<uint32_t>(tiff, TIFFTAG_IMAGELENGTH, 0);
    layout.samples = field_or<uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    layout.bits = field_or<uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    layout.photometric = field_or<uint16_t>(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    layout.planar = field_or<uint16_t>(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    layout.compression = field_or<uint16_t>(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    layout.sample_format = field_or<uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    uint16_t* kinds = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &layout.extra_count, &kinds) == 1 &&
        layout.extra_count && kinds)
        layout.extra_kind = kinds[0];
    return layout;
}

// Strips or tiles of RGB or grey samples of 8 or 16 bits, at most one unassociated alpha
// after them: read as they are.
bool reads_plainly(const Layout& layout) {
    // 3 for RGB and 1 for grey. Any other photometric gives 0, which makes the whole test false.
    const int colours = layout.photometric == PHOTOMETRIC_RGB          ? 3
                        : layout.photometric == PHOTOMETRIC_MINISBLACK ? 1
                                                                       : 0;
    const bool alpha = layout.extra_count == 1 && layout.extra_kind == EXTRASAMPLE_UNASSALPHA;
    // Example: 8-bit RGB with one unassociated alpha needs samples == 4. The same file with
    // associated alpha fails, as does planar RGB, and is read through the RGBA reader instead.
    return colours && layout.planar == PLANARCONFIG_CONTIG &&
           layout.sample_format == SAMPLEFORMAT_UINT && (layout.bits == 8 || layout.bits == 16) &&
           layout.samples == colours + (alpha ? 1 : 0);
}

// A band of tiles a tile high at a time, handed on row by row: libtiff's RGBA reader fails
// uncompressed tiles of a file it reads unmapped, as this one is.
bool read_tiles(TIFF* tiff, const Layout& layout, RgbRows& sink, std::string& error) {
    const uint32_t width = layout.width, height = layout.height;
    const auto tile_width = field_or<uint32_t>(tiff, TIFFTAG_TILEWIDTH, 0);
    const auto tile_length = field_or<uint32_t>(tiff, TIFFTAG_TILELENGTH, 0);
    // Bytes per pixel, e.g. 16-bit RGB is 3 * 16 / 8 = 6. The copies below rely on this being a
    // whole number of bytes, which holds for 8 and 16 bits.
    const size_t pixel = size_t{layout.samples} * layout.bits / 8;
    const tmsize_t tile_size = TIFFTileSize(tiff);
    // The copy reads up to tile_length rows of tile_width pixels from the tile buffer, so the
    // buffer must hold a full tile. Example: a 256 x 256 8-bit RGB tile needs at least 196608
    // bytes.
    if (!tile_width || !tile_length || tile_size <= 0 || tile_size > kMostSingleAllocation ||
        static_cast<uint64_t>(tile_size) < uint64_t{tile_width} * tile_length * pixel) {
        error = "tiles smaller than they claim";
        return false;
    }
    PictureRows rows;
    if (!rows.start(sink, static_cast<int>(width), static_cast<int>(height), layout.samples,
                    layout.bits, error))
        return false;
    const size_t row_bytes = size_t{width} * pixel;
    std::vector<uint8_t> tile(static_cast<size_t>(tile_size));
    // One band is a tile's height of full-width rows. The last band may be shorter: with height
    // 1000 and tile_length 256, the bands are 256, 256, 256 and 232 rows.
    std::vector<uint8_t> band(row_bytes * std::min(tile_length, height));
    for (uint32_t top = 0; top < height; top += tile_length) {
        const uint32_t band_rows = std::min(tile_length, height - top);
        for (uint32_t left = 0; left < width; left += tile_width) {
            // On failure this returns false with `error` still empty, so tiff_decode reports
            // libtiff's own message.
            if (TIFFReadTile(tiff, tile.data(), left, top, 0, 0) < 0) return false;
            // Edge tiles are clipped to the picture. With width 1000 and tile_width 256, the last
            // tile starts at 768 and gives 232 columns; its padding is skipped.
            const size_t columns = std::min(tile_width, width - left);
            for (uint32_t r = 0; r < band_rows; r++)
                std::memcpy(&band[r * row_bytes + left * pixel], &tile[r * tile_width * pixel],
                            columns * pixel);
        }
        // Rows are handed on only once every tile across the band has filled them, top to bottom.
        for (uint32_t r = 0; r < band_rows; r++) rows.put(&band[r * row_bytes]);
    }
    return true;
}

bool read_plainly(TIFF* tiff, const Layout& layout, RgbRows& sink, std::string& error) {
    if (TIFFIsTiled(tiff)) return read_tiles(tiff, layout, sink, error);
    PictureRows rows;
    const int width = static_cast<int>(layout.width), height = static_cast<int>(layout.height);
    // The buffer is sized by libtiff's scanline size. The check below makes sure it covers the
    // width * samples * bits / 8 bytes that rows.put reads.
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tiff)));
    if (line.size() < size_t(width) * layout.samples * layout.bits / 8) {
        error = "rows shorter than the picture";
        return false;
    }
    if (!rows.start(sink, width, height, layout.samples, layout.bits, error)) return false;
    for (int y = 0; y < height; y++) {
        // Rows are asked for in order from 0, which is how sequential strip reading proceeds. A
        // failure leaves `error` empty for the caller to fill.
        if (TIFFReadScanline(tiff, line.data(), static_cast<uint32_t>(y), 0) != 1) return false;
        rows.put(line.data());
    }
    return true;
}

// Stored turned: held whole to be turned, then handed over.
bool read_turned(TIFF* tiff, const Layout& layout, unsigned orientation, RgbRows& sink,
                 std::string& error) {
    // Turning needs rows from the far end or columns from every row, so the stored rows are
    // gathered whole first. orient_picture then writes the upright copy into `shown`, and
    // feed_picture passes it to the sink.
    Picture stored, shown;
    WholePicture whole(stored);
    if (!read_plainly(tiff, layout, whole, error)) return false;
    if (orient_picture(stored, orientation, &shown) < 1 || !feed_picture(shown, sink)) {
        error = "cannot hold the picture";
        return false;
    }
    return true;
}

// libtiff's RGBA pixels carry associated alpha: over white, a sample gains what alpha lacks.
bool read_as_rgba(TIFF* tiff, const Layout& layout, RgbRows& sink, std::string& error) {
    // The whole picture at once: width * height packed 32-bit pixels.
    const int width = static_cast<int>(layout.width), height = static_cast<int>(layout.height);
    std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
    // Asks libtiff for rows top first, and to stop at the first error. libtiff applies the file's
    // orientation itself here.
    if (!TIFFReadRGBAImageOriented(tiff, layout.width, layout.height, raster.data(),
                                   ORIENTATION_TOPLEFT, 1))
        return false;
    if (!sink.start(width, height, kFormatRgb, 1)) {
        error = "cannot hold the picture";
        return false;
    }
    std::vector<uint8_t> out(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; y++) {
        const uint32_t* in = raster.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; x++) {
            const uint32_t pixel = in[x];
            // Example: a premultiplied pixel with R = 100 and A = 128 has lack 127, so R becomes
            // 227. An opaque pixel is unchanged, a fully transparent one turns white, and min
            // keeps the sum within 255.
            const unsigned lack = 255 - TIFFGetA(pixel);
            out[3 * x] = static_cast<uint8_t>(std::min(255u, TIFFGetR(pixel) + lack));
            out[3 * x + 1] = static_cast<uint8_t>(std::min(255u, TIFFGetG(pixel) + lack));
            out[3 * x + 2] = static_cast<uint8_t>(std::min(255u, TIFFGetB(pixel) + lack));
        }
        // Packed 8-bit RGB, three bytes per pixel.
        sink.add_row(out.data());
    }
    return true;
}

// `width` x `height`: the picture as the outputs are made of it.
void take_metadata(TIFF* tiff, int width, int height, CarriedMetadata& image) {
    // `size` and `bytes` are reused for both tags. Each is only taken when libtiff returns a
    // non-null block.
    uint32_t size = 0;
    void* bytes = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &bytes) == 1 && bytes)
        image.icc = icc_segments_of(static_cast<uint8_t*>(bytes), size);
    if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &size, &bytes) == 1 && bytes)
        image.xmp = xmp_segments_of(static_cast<uint8_t*>(bytes), size);
    // exif_of_tiff_tags visits the EXIF and GPS directories and then returns libtiff to the first
    // directory.
    image.exif = exif_of_tiff_tags(tiff, width, height);
}

// Fills the claim even when the size is refused. Width and height are clamped to kMaxImageSide,
// and the result is true only when refuse_size_claim returns an empty message. `bits` is per
// pixel, e.g. 3 samples of 16 bits give 48.
bool claim_of(TIFF* tiff, size_t size, ImageClaim& claim, std::string& error) {
    const Layout layout = layout_of(tiff);
    const int64_t bits = int64_t{layout.samples} * layout.bits;
    claim.header_read = true;
    error = refuse_size_claim(layout.width, layout.height, bits, packing_of(layout.compression),
                              static_cast<int64_t>(size));
    claim.width = static_cast<int>(std::min<uint32_t>(layout.width, kMaxImageSide));
    claim.height = static_cast<int>(std::min<uint32_t>(layout.height, kMaxImageSide));
    // At least 1, even when libtiff counts no directories.
    claim.count = std::max<int>(1, TIFFNumberOfDirectories(tiff));
    return error.empty();
}

}  // namespace

// The Client is declared before the Tiff, so it is destroyed after TIFFClose has run.
bool tiff_claim(ImageSource& source, ImageClaim& claim, std::string& error) {
    Client client{&source, 0, {}};
    Tiff tiff = open_source(client);
    if (!tiff) {
        error = client.message.empty() ? "no TIFF header" : client.message;
        return false;
    }
    return claim_of(tiff.get(), source.size(), claim, error);
}

bool tiff_size(const char* path, int& width, int& height) {
    // TIFFOpenExt reads the file by path, so the null source is never touched; only keep_error
    // uses the Client. No allocation cap is set on this path.
    Client client{nullptr, 0, {}};  // for the messages only
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                             TIFFOpenOptionsFree);
    if (!options) return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_error, &client);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_warning, &client);
    Tiff tiff(TIFFOpenExt(path, "rm", options.get()), TIFFClose);
    if (!tiff) return false;
    const Layout layout = layout_of(tiff.get());
    // Clamped to INT32_MAX so the cast to int stays non-negative.
    width = static_cast<int>(std::min<uint32_t>(layout.width, INT32_MAX));
    height = static_cast<int>(std::min<uint32_t>(layout.height, INT32_MAX));
    return true;
}

bool tiff_decode(ImageSource& source, RgbRows& sink, CarriedMetadata& metadata,
                 std::string& error) {
    Client client{&source, 0, {}};
    Tiff tiff = open_source(client);
    ImageClaim claim;
    if (!tiff) {
        error = client.message.empty() ? "no TIFF header" : client.message;
        return false;
    }
    // The size claim is checked before any pixel is read. Its clamped width and height later size
    // the EXIF pixel dimensions.
    if (!claim_of(tiff.get(), source.size(), claim, error)) return false;
    // Returns to the first directory before its layout and orientation are read.
    TIFFSetDirectory(tiff.get(), 0);  // counting the pages walked past the first
    const Layout layout = layout_of(tiff.get());
    // Its own orientation tag: the output is stored upright, its EXIF saying 1.
    const auto orientation =
        field_or<uint16_t>(tiff.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    const bool plain = reads_plainly(layout);
    // Orientation 1, or a value outside 2–8, is read as stored. Non-plain layouts always go
    // through the RGBA reader, whatever their orientation.
    const bool turned = plain && orientation > 1 && orientation <= 8;
    const bool read = turned  ? read_turned(tiff.get(), layout, orientation, sink, error)
                      : plain ? read_plainly(tiff.get(), layout, sink, error)
                              : read_as_rgba(tiff.get(), layout, sink, error);
    if (!read) {
        // Keeps a message a reader already set. Otherwise it uses libtiff's first error, else a
        // generic one.
        if (error.empty()) error = client.message.empty() ? "cannot decode" : client.message;
        return false;
    }
    // Orientations 5–8 swap the axes. Example: 4000 x 3000 stored with orientation 6 gets EXIF
    // dimensions 3000 x 4000. The RGBA path passes the claim's sizes unswapped.
    const bool swapped = turned && orientation > 4;  // a quarter turn
    take_metadata(tiff.get(), swapped ? claim.height : claim.width,
                  swapped ? claim.width : claim.height, metadata);
    // Multi-page files get a remark naming the page count.
    if (claim.count > 1) metadata.remark = first_of("page", claim.count);
    return true;
}

}  // namespace pelraw
