// JPEG decoding into pictures and encoding from them, through libjpeg.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "engine/jpeg/metadata.h"
#include "engine/image/picture.h"

namespace pelraw {

// Result codes of read_jpeg_picture / read_jpeg_resampled.
constexpr int kReadNoPath = -1;
constexpr int kReadNoRecord = -2;
constexpr int kReadCannotOpen = -300;
constexpr int kReadDecoderError = -99;  // also: picture data lost to corruption or truncation
constexpr int kReadNotThreeComponents = -33;
constexpr int kReadCreateFailed = -41;
constexpr int kReadTemporaryFailed = -42;
constexpr int kReadOtherColourSpace = -206;

// Result codes of the writers.
constexpr int kWriteCannotCreate = -10;
constexpr int kWriteEncoderError = -99;

// Decodes the whole file into a new picture of `format` (RGB for 100-199, YCbCr otherwise).
// A failure is reported on standard error with the file's name; the picture is then empty.
int read_jpeg_picture(const char* path, Picture* picture, int format);

// Decodes the file once and resamples it into every destination while decoding, so the
// full-size picture is never held. The destinations exist, all of the same layout family;
// `format` is the family's decoding format. Same results and codes as read_jpeg_picture
// followed by resample_picture for each destination.
int read_jpeg_resampled(const char* path, int format, Picture* const* destinations, int count);

// Chooses and creates the destinations once the decoded frame's size is known; returns 1 or a
// negative read code (which ends the decode).
using DestinationPlanner =
    std::function<int(int width, int height, std::vector<Picture*>& destinations)>;

// read_jpeg_resampled on a stream the caller opened (read from its start) and closes, with
// the destinations made from the frame's own size. `name` is for messages. The source's
// EXIF, XMP and ICC segments go to `metadata` when it is given.
int read_jpeg_resampled_from(std::FILE* file, const char* name, int format,
                             const DestinationPlanner& plan, JpegMetadata* metadata);

// The reason for the last failed read of this thread, in one line ("" after a success).
const char* last_read_failure();

// Stores R, G and B components at full resolution.
int write_rgb_jpeg(const char* path, const uint8_t* pixels, int stride, int width, int height,
                   int quality);

// Raw-data YCbCr: `pixels` holds the planes one after another (Y with stride width, then Cb
// and Cr at the format's chroma size); `stride` is not used.
int write_yuv_jpeg(const char* path, const uint8_t* pixels, int stride, int width, int height,
                   int quality, int format);

// The same writers on a stream the caller opened and closes; `name` is for messages.
// Both return 1 or kWriteEncoderError; a failed write of the stream (its error flag set) is
// not reported here but left to the caller. With `metadata`, the output carries its segments:
// EXIF first (in place of the JFIF segment), then the colour transform marker where the
// coding has one, XMP and the ICC chunks.
int write_rgb_jpeg_to(std::FILE* file, const char* name, const uint8_t* pixels, int stride,
                      int width, int height, int quality, const JpegMetadata* metadata = nullptr);
int write_yuv_jpeg_to(std::FILE* file, const char* name, const uint8_t* pixels, int width,
                      int height, int quality, int format, const JpegMetadata* metadata = nullptr);

}  // namespace pelraw
