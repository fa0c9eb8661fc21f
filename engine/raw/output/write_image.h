// The decoded-image writer (PGM, PPM, PAM or TIFF) and the thumbnail writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace pelraw {

struct DecodeState;

constexpr int kTiffHeaderSize = 1376;

// The fixed TIFF/EXIF header: IFD 0, EXIF and GPS directories and their data, little-endian.
struct TiffHeaderBlock {
    uint8_t bytes[kTiffHeaderSize];
};

// full = 1 for a TIFF image file, 0 for the EXIF block of a thumbnail.
void build_tiff_header(DecodeState& state, TiffHeaderBlock& block, int full);
// A time as EXIF writes it ("YYYY:MM:DD hh:mm:ss", UTC); false, leaving `text` alone, when
// the time cannot be represented.
bool exif_date_text(int64_t seconds, char* text, size_t size);
// The 8-bit output curve: automatic brightness from the histogram, then gamma.
void build_output_curve(DecodeState& state, uint8_t curve[0x10000]);

void write_ppm_tiff(DecodeState& state, std::FILE* out);

void jpeg_thumb(DecodeState& state, std::FILE* out);
// Whether a JPEG stream of `size` bytes gets to its end-of-image marker (segments stepped
// over whole, so a thumbnail inside one does not count).
bool jpeg_reaches_end_marker(const uint8_t* jpeg, size_t size);
void ppm_thumb(DecodeState& state, std::FILE* out);
void layer_thumb(DecodeState& state, std::FILE* out);
void rollei_thumb(DecodeState& state, std::FILE* out);

}  // namespace pelraw
