// The metadata segments a resized photo carries over from its source: EXIF (with the output's
// pixel size), XMP and the ICC profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelraw {

// A marker segment holds at most this many bytes after its length field.
constexpr size_t kMaxSegmentPayload = 65533;

struct JpegMetadata {
    std::vector<uint8_t> exif;              // APP1 payload starting "Exif\0\0"
    std::vector<std::vector<uint8_t>> xmp;  // APP1 payloads in an XMP namespace, in file order
    std::vector<std::vector<uint8_t>> icc;  // APP2 "ICC_PROFILE" chunks, in file order
};

// Sorts one APP1 or APP2 payload of the source into `metadata`; other payloads are ignored.
// Only the first EXIF payload counts.
void collect_segment(JpegMetadata& metadata, int marker, const uint8_t* data, size_t size);

// The source's EXIF payload for an output of width x height: the pixel-size tags of the first
// and EXIF directories say the output's size, everything else is kept. The thumbnail
// directory is left out when the payload would not fit a segment. Empty when the payload's
// directories cannot be walked safely (the output then goes without EXIF).
std::vector<uint8_t> exif_for_output(const std::vector<uint8_t>& payload, int width, int height);

// The segments of metadata that other image files store whole, for a JPEG output to carry:
// an EXIF payload from a TIFF structure (empty when it does not start like one; one too large
// for a segment loses its thumbnail when written), the XMP packet (none when it does not fit
// a segment), the ICC profile in numbered chunks (none beyond 255 of them).
std::vector<uint8_t> exif_payload_of_tiff(const uint8_t* tiff, size_t size);
std::vector<std::vector<uint8_t>> xmp_segments_of(const uint8_t* packet, size_t size);
std::vector<std::vector<uint8_t>> icc_segments_of(const uint8_t* profile, size_t size);

// The EXIF payload with its orientation tag set to `orientation` (1 for pixels made upright),
// the rest kept; empty when its directories cannot be walked safely.
std::vector<uint8_t> exif_with_orientation(const std::vector<uint8_t>& payload,
                                           unsigned orientation);

// The orientation tag of an EXIF payload, 1 when it has none or cannot be read.
unsigned exif_orientation_of(const std::vector<uint8_t>& payload);

}  // namespace pelraw
