// WebP through libwebp: still images decoded whole, an animation's first frame through its
// demuxer (the frame as shown, over a transparent canvas). Metadata from the container.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>

#include "engine/base/size_claims.h"
#include "engine/formats/decoders.h"
#include "engine/jpeg/metadata.h"

namespace pelraw {

namespace {

// A flat picture codes in well under a bit per 16 x 16 block; no coder of either kind (lossy
// blocks, lossless back references of up to 4096 pixels) goes below a bit per 4096 pixels.
constexpr int64_t kLeastPixelsPerBit = 4096;

constexpr uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

using Demuxer = std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)>;

Demuxer demux_of(const uint8_t* data, size_t size) {
    WebPData whole{data, size};
    return Demuxer(WebPDemux(&whole), WebPDemuxDelete);
}

// A chunk's bytes, or none.
struct Chunk {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
};

Chunk chunk_of(WebPDemuxer* demuxer, const char* fourcc) {
    WebPChunkIterator iterator;
    Chunk chunk;
    if (WebPDemuxGetChunk(demuxer, fourcc, 1, &iterator)) {
        chunk = {iterator.chunk.bytes, iterator.chunk.size};
        WebPDemuxReleaseChunkIterator(&iterator);
    }
    return chunk;
}

void take_metadata(WebPDemuxer* demuxer, DecodedImage& image) {
    if (Chunk icc = chunk_of(demuxer, "ICCP"); icc.size)
        image.icc = icc_segments_of(icc.bytes, icc.size);
    if (Chunk xmp = chunk_of(demuxer, "XMP "); xmp.size)
        image.xmp = xmp_segments_of(xmp.bytes, xmp.size);
    Chunk exif = chunk_of(demuxer, "EXIF");
    // Some writers keep the JPEG segment's signature before the TIFF structure.
    if (exif.size >= sizeof kExifHeader && std::equal(kExifHeader, kExifHeader + 6, exif.bytes)) {
        exif.bytes += sizeof kExifHeader;
        exif.size -= sizeof kExifHeader;
    }
    if (exif.size) image.exif = exif_payload_of_tiff(exif.bytes, exif.size);
}

bool put_rows(const uint8_t* pixels, int width, int height, int channels, DecodedImage& image,
              std::string& error) {
    PictureRows rows;
    if (!rows.start(image.picture, width, height, channels, 8, error)) return false;
    const size_t row_bytes = static_cast<size_t>(width) * channels;
    for (int y = 0; y < height; y++) rows.put(y, pixels + y * row_bytes);
    return true;
}

bool decode_still(const uint8_t* data, size_t size, bool alpha, DecodedImage& image,
                  std::string& error) {
    int width = 0, height = 0;
    std::unique_ptr<uint8_t, decltype(&WebPFree)> pixels(
        alpha ? WebPDecodeRGBA(data, size, &width, &height)
              : WebPDecodeRGB(data, size, &width, &height),
        WebPFree);
    if (!pixels) {
        error = "the WebP data does not decode";
        return false;
    }
    return put_rows(pixels.get(), width, height, alpha ? 4 : 3, image, error);
}

bool decode_first_frame(const uint8_t* data, size_t size, DecodedImage& image, std::string& error) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return false;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPData whole{data, size};
    std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> decoder(
        WebPAnimDecoderNew(&whole, &options), WebPAnimDecoderDelete);
    WebPAnimInfo info;
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) ||
        !WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) {
        error = "the first frame does not decode";
        return false;
    }
    return put_rows(canvas, static_cast<int>(info.canvas_width),
                    static_cast<int>(info.canvas_height), 4, image, error);
}

}  // namespace

bool webp_claim(const uint8_t* data, size_t size, ImageClaim& claim, std::string& error) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) {
        error = "no WebP header";
        return false;
    }
    claim.width = features.width;
    claim.height = features.height;
    if (features.has_animation) {
        Demuxer demuxer = demux_of(data, size);
        if (!demuxer) {
            error = "the WebP container does not hold together";
            return false;
        }
        claim.count = static_cast<int>(WebPDemuxGetI(demuxer.get(), WEBP_FF_FRAME_COUNT));
    }
    claim.header_read = true;
    error = refuse_size_claim(features.width, features.height, 1, kLeastPixelsPerBit,
                              static_cast<int64_t>(size));
    return error.empty();
}

bool webp_size(const char* path, int& width, int& height) {
    const std::vector<uint8_t> head = file_head(path, 64);  // the first chunk's header
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(head.data(), head.size(), &features) != VP8_STATUS_OK) return false;
    width = features.width;
    height = features.height;
    return true;
}

bool webp_decode(const uint8_t* data, size_t size, DecodedImage& image, std::string& error) {
    ImageClaim claim;
    if (!webp_claim(data, size, claim, error)) return false;
    WebPBitstreamFeatures features;
    WebPGetFeatures(data, size, &features);
    const bool decoded = features.has_animation
                             ? decode_first_frame(data, size, image, error)
                             : decode_still(data, size, features.has_alpha, image, error);
    if (!decoded) return false;
    if (Demuxer demuxer = demux_of(data, size)) take_metadata(demuxer.get(), image);
    if (claim.count > 1) image.remark = first_of("frame", claim.count);
    return true;
}

}  // namespace pelraw
