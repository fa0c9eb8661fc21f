// WebP through libwebp, from the whole file in memory: still images decoded whole, an
// animation's first frame through its demuxer (the frame as shown, over a transparent canvas),
// their rows handed over from the decoded buffer. Metadata from the container; the claim from
// the first bytes alone.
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
// The RIFF header and the first chunk's: enough for the canvas size and the flags.
constexpr size_t kHeaderBytes = 64;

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

void take_metadata(WebPDemuxer* demuxer, CarriedMetadata& image) {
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

bool put_rows(const uint8_t* pixels, int width, int height, int channels, RgbRows& sink,
              std::string& error) {
    PictureRows rows;
    if (!rows.start(sink, width, height, channels, 8, error)) return false;
    const size_t row_bytes = static_cast<size_t>(width) * channels;
    for (int y = 0; y < height; y++) rows.put(pixels + y * row_bytes);
    return true;
}

bool decode_still(const uint8_t* data, size_t size, bool alpha, RgbRows& sink, std::string& error) {
    int width = 0, height = 0;
    std::unique_ptr<uint8_t, decltype(&WebPFree)> pixels(
        alpha ? WebPDecodeRGBA(data, size, &width, &height)
              : WebPDecodeRGB(data, size, &width, &height),
        WebPFree);
    if (!pixels) {
        error = "the WebP data does not decode";
        return false;
    }
    return put_rows(pixels.get(), width, height, alpha ? 4 : 3, sink, error);
}

// The first frame, and the frame count for the remark.
bool decode_first_frame(const uint8_t* data, size_t size, RgbRows& sink, int& count,
                        std::string& error) {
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
    count = static_cast<int>(info.frame_count);
    return put_rows(canvas, static_cast<int>(info.canvas_width),
                    static_cast<int>(info.canvas_height), 4, sink, error);
}

}  // namespace

bool webp_claim(ImageSource& source, ImageClaim& claim, std::string& error) {
    uint8_t head[kHeaderBytes];
    const size_t got = source.read(0, head, sizeof head);
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(head, got, &features) != VP8_STATUS_OK) {
        error = "no WebP header";
        return false;
    }
    claim.width = features.width;
    claim.height = features.height;
    claim.header_read = true;
    error = refuse_size_claim(features.width, features.height, 1, kLeastPixelsPerBit,
                              static_cast<int64_t>(source.size()));
    return error.empty();
}

bool webp_size(const char* path, int& width, int& height) {
    const std::vector<uint8_t> head = file_head(path, kHeaderBytes);
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(head.data(), head.size(), &features) != VP8_STATUS_OK) return false;
    width = features.width;
    height = features.height;
    return true;
}

bool webp_decode(ImageSource& source, RgbRows& sink, CarriedMetadata& metadata,
                 std::string& error) {
    ImageClaim claim;
    if (!webp_claim(source, claim, error)) return false;
    const uint8_t* data = source.whole(error);
    if (!data) return false;
    const size_t size = static_cast<size_t>(source.size());
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) {
        error = "no WebP header";
        return false;
    }
    int count = 1;
    const bool decoded = features.has_animation
                             ? decode_first_frame(data, size, sink, count, error)
                             : decode_still(data, size, features.has_alpha, sink, error);
    if (!decoded) return false;
    if (Demuxer demuxer = demux_of(data, size)) take_metadata(demuxer.get(), metadata);
    if (count > 1) metadata.remark = first_of("frame", count);
    return true;
}

}  // namespace pelraw
