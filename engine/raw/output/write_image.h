// The decoded-image writer (PGM, PPM, PAM or TIFF) and the thumbnail writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace pelraw {

struct DecodeState;

// The header's fixed part, and what a file with a GPS position adds behind it.
constexpr int kTiffHeaderSize = 1376, kTiffGpsSize = 232;

// The TIFF/EXIF header: IFD 0, EXIF and GPS directories and their data, little-endian; the
// first `size` bytes are the header.
struct TiffHeaderBlock {
    uint8_t bytes[kTiffHeaderSize + kTiffGpsSize];
    int size = kTiffHeaderSize;
};

// full = 1 for a TIFF image file, 0 for the EXIF block of a thumbnail.
void build_tiff_header(DecodeState& state, TiffHeaderBlock& block, int full);
// A time as EXIF writes it ("YYYY:MM:DD hh:mm:ss", UTC); false, leaving `text` alone, when
// the time cannot be represented.
bool exif_date_text(int64_t seconds, char* text, size_t size);
// The 8-bit output curve: automatic brightness from the histogram, then gamma.
void build_output_curve(DecodeState& state, uint8_t curve[0x10000]);

// The decoded picture as the image writer writes it: upright, `colours` samples a pixel,
// `bytes_per_sample` bytes a sample (one: through the 8-bit curve).
struct OutputShape {
    int width = 0, height = 0, colours = 0, bytes_per_sample = 0;
    size_t row_bytes = 0;
};
// Turns the state's sides upright for the output (image_width and image_height become the
// written ones) and gives the shape of its rows. Call once, before make_output_rows.
OutputShape shape_output(DecodeState& state);
// Receives `count` finished rows of `row_bytes` each, in order.
using OutputRowsSink = std::function<void(const uint8_t* rows, int count)>;
// Makes the output's rows a block at a time and hands each block to `take`: 8-bit samples
// through the fitted tone curve or the histogram's brightness and gamma, 16-bit ones in the
// byte order asked for.
void make_output_rows(DecodeState& state, const OutputShape& shape, bool big_endian_samples,
                      const OutputRowsSink& take);
void write_ppm_tiff(DecodeState& state, std::FILE* out);

void jpeg_thumb(DecodeState& state, std::FILE* out);
// Whether a JPEG stream of `size` bytes gets to its end-of-image marker (segments stepped
// over whole, so a thumbnail inside one does not count).
bool jpeg_reaches_end_marker(const uint8_t* jpeg, size_t size);
void ppm_thumb(DecodeState& state, std::FILE* out);
void layer_thumb(DecodeState& state, std::FILE* out);
void rollei_thumb(DecodeState& state, std::FILE* out);

}  // namespace pelraw
