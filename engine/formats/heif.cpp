// HEIF through libheif, reading the file as it asks (its boxes first, the coded data only to
// decode): the primary image, turned and mirrored as the file says (so its EXIF
// orientation becomes 1), with its EXIF, XMP and colour profile (an nclx description made into
// the matching ICC profile).
#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/size_claims.h"
#include "engine/formats/decoders.h"
#include "engine/jpeg/metadata.h"

namespace pelraw {

namespace {

// A flat picture codes in far less than a bit per 64 x 64 block; a bit per 4096 pixels is
// below anything an encoder makes.
constexpr int64_t kLeastPixelsPerBit = 4096;
// The content type an XMP block of type mime must have; other mime blocks are skipped.
constexpr char kXmpType[] = "application/rdf+xml";

using Context = std::unique_ptr<heif_context, decltype(&heif_context_free)>;
using Handle = std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)>;
using Image = std::unique_ptr<heif_image, decltype(&heif_image_release)>;

// libheif reads through this, by position, for as long as its context lives.
struct Reading {
    ImageSource* source;
    // The position the next read starts at, moved by read_source and seek_source.
    int64_t at;
};

int64_t position_of(void* user) { return static_cast<Reading*>(user)->at; }

// Returns 0 only when all `size` bytes arrive; a short read fails and leaves the position where it
// was.
int read_source(void* out, size_t size, void* user) {
    auto* reading = static_cast<Reading*>(user);
    if (reading->at < 0 || reading->source->read(reading->at, out, size) != size) return 1;
    reading->at += static_cast<int64_t>(size);
    return 0;
}

// Seeking to exactly the file's size (its end) is allowed; a position past it or below zero fails.
int seek_source(int64_t position, void* user) {
    auto* reading = static_cast<Reading*>(user);
    if (position < 0 || static_cast<uint64_t>(position) > reading->source->size()) return 1;
    reading->at = position;
    return 0;
}

// The whole file is there from the start, so any size up to the file's is reached at once, and
// anything larger is past its end.
heif_reader_grow_status wait_for_size(int64_t size, void* user) {
    return size >= 0 && static_cast<uint64_t>(size) <= static_cast<Reading*>(user)->source->size()
               ? heif_reader_grow_status_size_reached
               : heif_reader_grow_status_size_beyond_eof;
}

// Interface version 1, then the four callbacks in the order heif_reader lists them.
constexpr heif_reader kReader{1, position_of, read_source, seek_source, wait_for_size};

// The handle is declared after the context, so it is released before the context is freed.
struct Primary {
    Reading reading{nullptr, 0};  // outlives the context, which reads through it
    Context context{nullptr, heif_context_free};
    Handle handle{nullptr, heif_image_handle_release};
};

bool failed(const heif_error& result, std::string& error) {
    if (result.code == heif_error_Ok) return false;
    // A null or empty library message falls back to a fixed reason, so a failure never leaves
    // `error` empty.
    error = result.message && *result.message ? result.message : "the HEIF file does not decode";
    return true;
}

bool open_primary(ImageSource& source, Primary& primary, std::string& error) {
    // Each open starts reading at byte 0.
    primary.reading = {&source, 0};
    primary.context.reset(heif_context_alloc());
    if (!primary.context) {
        error = "not enough memory";
        return false;
    }
    heif_image_handle* handle = nullptr;
    // Either failure leaves its message in `error`; whatever was allocated is freed along with
    // `primary`.
    if (failed(heif_context_read_from_reader(primary.context.get(), &kReader, &primary.reading,
                                             nullptr),
               error) ||
        failed(heif_context_get_primary_image_handle(primary.context.get(), &handle), error))
        return false;
    primary.handle.reset(handle);
    return true;
}

bool claim_of(const Primary& primary, size_t size, ImageClaim& claim, std::string& error) {
    claim.width = heif_image_handle_get_width(primary.handle.get());
    claim.height = heif_image_handle_get_height(primary.handle.get());
    // Counts the top-level images; more than one makes heif_decode set a remark.
    claim.count = heif_context_get_number_of_top_level_images(primary.context.get());
    // Set before the check, so a refusal below counts as one of the claimed size.
    claim.header_read = true;
    // The claim is weighed against the whole file's size, with 1 as the third figure and
    // kLeastPixelsPerBit as the ratio; an empty reason means it is accepted.
    error = refuse_size_claim(claim.width, claim.height, 1, kLeastPixelsPerBit,
                              static_cast<int64_t>(size));
    return error.empty();
}

// The metadata blocks of one type (and content type, when given), each whole.
std::vector<std::vector<uint8_t>> blocks_of(heif_image_handle* handle, const char* type,
                                            const char* content_type = nullptr) {
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, type);
    // Sized to the block count, never below zero; the IDs are then listed into it.
    std::vector<heif_item_id> ids(static_cast<size_t>(std::max(count, 0)));
    heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), count);
    std::vector<std::vector<uint8_t>> blocks;
    for (heif_item_id id : ids) {
        // When a content type is given, blocks of any other content type are skipped.
        if (content_type &&
            std::string(heif_image_handle_get_metadata_content_type(handle, id)) != content_type)
            continue;
        // Sized to the block's length; a block that fails to read is dropped rather than kept
        // half-filled.
        std::vector<uint8_t> block(heif_image_handle_get_metadata_size(handle, id));
        if (heif_image_handle_get_metadata(handle, id, block.data()).code == heif_error_Ok)
            blocks.push_back(std::move(block));
    }
    return blocks;
}

// A HEIF EXIF block starts with the offset of the TIFF header past its first four bytes.
std::vector<uint8_t> exif_of(const std::vector<uint8_t>& block) {
    if (block.size() < 4) return {};
    // The offset is big-endian; with an offset of 6, the TIFF header starts at byte 10 and the
    // last size - 10 bytes are passed on.
    const uint64_t skip = uint64_t{block[0]} << 24 | block[1] << 16 | block[2] << 8 | block[3];
    // An offset beyond the block gives no EXIF; one landing exactly at the end passes an empty
    // TIFF on.
    if (skip > block.size() - 4) return {};
    const uint8_t* tiff = block.data() + 4 + skip;
    return exif_payload_of_tiff(tiff, block.size() - 4 - skip);
}

std::vector<uint8_t> profile_of(heif_image_handle* handle) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    // An embedded ICC profile is passed on as it is; if it fails to read, there is no profile.
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        std::vector<uint8_t> profile(heif_image_handle_get_raw_color_profile_size(handle));
        if (heif_image_handle_get_raw_color_profile(handle, profile.data()).code == heif_error_Ok)
            return profile;
        return {};
    }
    heif_color_profile_nclx* nclx = nullptr;
    // Any other profile type, or an nclx that does not read, gives no profile.
    if (type != heif_color_profile_type_nclx ||
        heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok)
        return {};
    // Red, green, blue, then white, each x before y, in the order profile_of_description indexes
    // them.
    const float primaries[8] = {nclx->color_primary_red_x,   nclx->color_primary_red_y,
                                nclx->color_primary_green_x, nclx->color_primary_green_y,
                                nclx->color_primary_blue_x,  nclx->color_primary_blue_y,
                                nclx->color_primary_white_x, nclx->color_primary_white_y};
    std::vector<uint8_t> profile =
        profile_of_description(primaries, nclx->transfer_characteristics, nclx->color_primaries);
    // Freed only after its codes have been handed over.
    heif_nclx_color_profile_free(nclx);
    return profile;
}

void take_metadata(heif_image_handle* handle, CarriedMetadata& image) {
    // Only the first EXIF block that yields a payload is kept; later ones are ignored.
    for (const auto& block : blocks_of(handle, "Exif")) {
        std::vector<uint8_t> payload = exif_of(block);
        if (payload.empty()) continue;
        image.exif = exif_with_orientation(payload, 1);  // the decode turned the pixels
        break;
    }
    // Likewise, only the first XMP block that gives segments is kept.
    for (const auto& block : blocks_of(handle, "mime", kXmpType)) {
        image.xmp = xmp_segments_of(block.data(), block.size());
        if (!image.xmp.empty()) break;
    }
    const std::vector<uint8_t> profile = profile_of(handle);
    if (!profile.empty()) image.icc = icc_segments_of(profile.data(), profile.size());
}

}  // namespace

bool heif_claim(ImageSource& source, ImageClaim& claim, std::string& error) {
    // A fresh context is made for each claim and freed when this returns.
    Primary primary;
    return open_primary(source, primary, error) && claim_of(primary, source.size(), claim, error);
}

// Reads straight from the path, without the size check of claim_of; read_image_size rejects a zero
// width or height.
bool heif_size(const char* path, int& width, int& height) {
    Context context(heif_context_alloc(), heif_context_free);
    heif_image_handle* handle = nullptr;
    if (!context ||
        heif_context_read_from_file(context.get(), path, nullptr).code != heif_error_Ok ||
        heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok)
        return false;
    // Declared after the context, so the handle is released first.
    Handle owned(handle, heif_image_handle_release);
    width = heif_image_handle_get_width(handle);
    height = heif_image_handle_get_height(handle);
    return true;
}

bool heif_decode(ImageSource& source, RgbRows& sink, CarriedMetadata& metadata,
                 std::string& error) {
    Primary primary;
    ImageClaim claim;
    // The claim is checked before any decoding, so a refused size stops here.
    if (!open_primary(source, primary, error) || !claim_of(primary, source.size(), claim, error))
        return false;
    heif_image_handle* handle = primary.handle.get();
    const bool alpha = heif_image_handle_has_alpha_channel(handle);
    // Anything deeper than 8 bits is decoded to 16-bit little-endian interleaved samples, with or
    // without alpha, so there are four layouts in all.
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* decoded = nullptr;
    if (failed(heif_decode_image(handle, &decoded, heif_colorspace_RGB, chroma, nullptr), error))
        return false;
    Image owned(decoded, heif_image_release);
    int stride = 0;
    const uint8_t* pixels =
        heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    // A missing plane or an empty size counts as a failed decode.
    if (!pixels || width < 1 || height < 1) {
        error = "the HEIF image decodes to no picture";
        return false;
    }
    PictureRows rows;
    const int bits = deep ? 16 : 8;
    // Four channels with alpha, three without; a sink that refuses does so here, before any row is
    // made.
    if (!rows.start(sink, width, height, alpha ? 4 : 3, bits, error)) return false;
    // Deeper samples are stored at their own depth: 10 bits in 16 are brought to full range.
    const int depth =
        std::clamp(heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved), 9, 16);
    // Allocated only for deep pictures; 8-bit rows go to the sink straight from the plane.
    std::vector<uint16_t> widened(deep ? static_cast<size_t>(width) * (alpha ? 4 : 3) : 0);
    for (int y = 0; y < height; y++) {
        // Rows are `stride` bytes apart, which may be more than the row's pixel bytes.
        const uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        if (!deep) {
            rows.put(row);
            continue;
        }
        const auto* in = reinterpret_cast<const uint16_t*>(row);
        const uint32_t top = (1u << depth) - 1;
        for (size_t i = 0; i < widened.size(); i++)
            widened[i] =
                static_cast<uint16_t>((std::min<uint32_t>(in[i], top) * 65535 + top / 2) / top);
        rows.put(widened.data());
    }
    // Metadata is taken only after every row has gone to the sink.
    take_metadata(handle, metadata);
    // The remark is set only when the file holds more than one top-level image.
    if (claim.count > 1) metadata.remark = "HEIF primary image";
    return true;
}

}  // namespace pelraw
